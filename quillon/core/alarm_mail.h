// Alarm, low-space and test mail: the message built from the mail settings
// (templates with [DevName], [UID] and [Event]) and handed to the platform's
// SMTP client. Alarm mail goes out asynchronously, the test mail on the
// calling thread. "SSL" is STARTTLS on the configured port.
//
// The deployment configuration may name, in section [mail], key ca_file, a
// PEM file of the certificates to trust for the mail server in place of the
// system's store.
#pragma once

#include "core/sys_settings.h"
#include "platform/net/smtp_client.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// The user token of every asynchronous alarm mail.
inline constexpr const char* kMailSendToken = "Mail sent fail";

// csTemplate with every occurrence of csKeyword replaced by csValue, left to
// right; an inserted value is not searched again. An empty or absent keyword
// gives an unchanged copy.
QString KeywordReplacer(const QString& csTemplate, const QString& csKeyword, const QString& csValue);

// The sender used when none is configured: "MailDaemon@" + host.
QString MailDaemonAddress(const QString& csMailHost);

// Builds one alarm mail from the settings' templates and mail settings and
// starts sending it; returns at once. Sets m_bMailSending, and clears it
// when the mail cannot be built or started (an invalid address, bad server
// settings). Missing host, recipients or (with CTRL_BIT_SMTP_AUTH) account
// or password: nothing is sent. Reads the text members under the text lock;
// the send owns copies of everything it uses.
void AsyncSendmail(const QString& csDevName, const QString& csUID, const QString& csEvent,
                   CSysSettings& settings = g_objSysSettings);

// Sends the test mail ("Test mail" / "This is a test mail!!") with the
// values given (not the stored ones) and waits for the exchange to end. True
// when the server took the mail. Sets m_bMailSending, clears it on failure;
// the result is this call's own, whatever other sends do to the flag.
bool SendTestmail(const QString& csMailHost, int nSmtpPort, bool bSSL, const QString& csMailFrom,
                  const QString& csRCPT, bool bSmtpAuth, const QString& csAccount, const QString& csPasswd,
                  CSysSettings& settings = g_objSysSettings);

// The completion handler of alarm mail: the outcome is dropped.
void SendCompletedCallback(const std::string& userToken, const platform::net::SmtpResult& result);

// For the program's exit: waits at most ms for alarm mails still being
// sent, then stops them; returns how many were still running.
size_t WaitForMailSends(uint32_t ms);
