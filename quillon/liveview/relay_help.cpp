#include "liveview/relay_help.h"

#include "platform/sys/ini.h"
#include "platform/ui/resources.h"

QString RelayHelpUrl() {
    platform::IniFile config;
    config.load(platform::DeploymentConfigPath());
    return QString::fromStdString(config.get("liveview", "relay_help_url", ""));
}

QString RelayLimitMessage() {
    QString text = platform::ui::LoadString(2024);
    // Another language has no text for it; an address alone would say nothing.
    if (!text.isEmpty()) text += RelayHelpUrl();
    return text;
}
