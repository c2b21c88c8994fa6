// The message shown when the relay connection mode's viewing limit stops a
// camera: string 2024 (Japanese only) followed by the help page about the
// relay mode, which the deployment configuration names
// ([liveview] relay_help_url; empty: no address).
#pragma once

#include <QString>

QString RelayHelpUrl();
QString RelayLimitMessage();
