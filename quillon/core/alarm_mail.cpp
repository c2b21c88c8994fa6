/*
 * Builds SMTP clients and messages from mail settings. Alarm mail copies the stored texts under
 * the text lock, expands the three keywords in subject and body, and starts an asynchronous send
 * that reports to SendCompletedCallback. The test mail sends the caller's values on the calling
 * thread. Both fall back to MailDaemonAddress when no sender is set.
 */
#include "core/alarm_mail.h"

#include "platform/sys/ini.h"

using platform::net::MailMessage;
using platform::net::SmtpClient;
using platform::net::SmtpResult;

namespace {

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

SmtpClient MakeClient(const QString& host, int port, bool ssl, bool auth, const QString& account,
                      const QString& password) {
    SmtpClient client(Utf8(host), port, ssl);
    if (auth) client.setCredentials(Utf8(account), Utf8(password));
    platform::IniFile config;
    config.load(platform::DeploymentConfigPath());
    // The deployment configuration is read again for every client, so a changed ca_file applies
    // from the next mail on; an empty or absent entry leaves the client's default trust.
    std::string caFile = config.get("mail", "ca_file", "");
    if (!caFile.empty()) client.setCaFile(caFile);
    return client;
}

QString Expand(const QString& text, const QString& devName, const QString& uid, const QString& event) {
    // Keywords are replaced in turn, so text a value brings in is still searched by the later
    // keywords: a device name of "[UID]" ends up as the UID.
    QString out = KeywordReplacer(text, QStringLiteral("[DevName]"), devName);
    out = KeywordReplacer(out, QStringLiteral("[UID]"), uid);
    return KeywordReplacer(out, QStringLiteral("[Event]"), event);
}

}  // namespace

QString KeywordReplacer(const QString& csTemplate, const QString& csKeyword, const QString& csValue) {
    if (csKeyword.isEmpty()) return csTemplate;
    return QString(csTemplate).replace(csKeyword, csValue);
}

QString MailDaemonAddress(const QString& csMailHost) { return QStringLiteral("MailDaemon@") + csMailHost; }

void AsyncSendmail(const QString& csDevName, const QString& csUID, const QString& csEvent, CSysSettings& settings) {
    settings.m_bMailSending = 1;

    QString host, to, account, password, from, subject, body;
    {
        // The texts are copied out and the lock is released before any network work starts, so the
        // send never holds it.
        platform::Lock lock(settings.TextLock());
        host = settings.mail_host;
        to = settings.mail_to;
        account = settings.mail_account;
        password = settings.mail_passwd;
        from = settings.web_site;
        subject = settings.mail_subject;
        body = settings.mail_body;
    }
    const bool auth = (settings.ctrl_bit & CTRL_BIT_SMTP_AUTH) != 0;
    if (host.isEmpty() || to.isEmpty()) return;
    if (auth && (account.isEmpty() || password.isEmpty())) return;

    // The port comes from web_port and STARTTLS from a non-zero reserve1; the sender comes from
    // web_site.
    SmtpClient client = MakeClient(host, settings.web_port, settings.reserve1 != 0, auth, account, password);
    client.setCompletionHandler(SendCompletedCallback);
    MailMessage message;
    message.from = Utf8(from.isEmpty() ? MailDaemonAddress(host) : from);
    message.to = Utf8(to);
    message.subject = Utf8(Expand(subject, csDevName, csUID, csEvent));
    message.body = Utf8(Expand(body, csDevName, csUID, csEvent));
    // Here the flag is cleared only when the send fails to start; a started send reports to
    // SendCompletedCallback instead.
    if (!client.sendAsync(message, kMailSendToken).ok) settings.m_bMailSending = 0;
}

bool SendTestmail(const QString& csMailHost, int nSmtpPort, bool bSSL, const QString& csMailFrom,
                  const QString& csRCPT, bool bSmtpAuth, const QString& csAccount, const QString& csPasswd,
                  CSysSettings& settings) {
    settings.m_bMailSending = 1;
    if (csMailHost.isEmpty() || csRCPT.isEmpty()) return false;
    if (bSmtpAuth && (csAccount.isEmpty() || csPasswd.isEmpty())) return false;

    SmtpClient client = MakeClient(csMailHost, nSmtpPort, bSSL, bSmtpAuth, csAccount, csPasswd);
    MailMessage message;
    message.from = Utf8(csMailFrom.isEmpty() ? MailDaemonAddress(csMailHost) : csMailFrom);
    message.to = Utf8(csRCPT);
    message.subject = "Test mail";
    message.body = "This is a test mail!!";
    // send blocks until the exchange ends, so this result belongs to this call alone.
    const bool sent = client.send(message).ok;
    if (!sent) settings.m_bMailSending = 0;
    return sent;
}

void SendCompletedCallback(const std::string& userToken, const SmtpResult& result) {
    (void)userToken;
    (void)result;
}

size_t WaitForMailSends(uint32_t ms) { return SmtpClient::WaitForPendingSends(ms); }
