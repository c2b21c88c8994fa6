/*
 * Runs the program's HTTP exchanges by filling a platform HttpExchange (host, port, target, header
 * lines, body, time-outs, redirects, body limit, cancel flag) and handing it to
 * PerformHttpExchange. Text replies are collected into a string through ExchangeForText, while a
 * download streams its body into a DownloadFile that replaces the target only on commit. Each
 * public call resets m_dwLastStatus and m_strLastError first and then fills them from the outcome.
 * HttpSettings supplies the ports, the firmware size limit and the camera upload login.
 */
#include "core/http_request.h"

#include "platform/net/http_client.h"
#include "platform/net/smtp_message.h"
#include "platform/sys/ini.h"

#include <QFile>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

using platform::net::HttpExchange;
using platform::net::HttpOutcome;

namespace {

// Set as maxBodyBytes for every text reply, so a description or an upload answer of more than 1
// MiB does not complete.
constexpr uint64_t kTextReplyLimit = 1 << 20;  // an update description or an upload's answer

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Any port outside 1..65535, including 0 and negatives, becomes 80; for example 70000 gives 80.
int PortOrDefault(int port) { return port >= 1 && port <= 65535 ? port : 80; }

// Always yields a value: empty user and password still encode ":".
QString BasicCredentials(const QString& user, const QString& password) {
    const std::string pair = Utf8(user) + ":" + Utf8(password);
    CBase64 b64(pair.data(), static_cast<int>(pair.size()));
    b64.Encode();
    return b64.GetEncodedData();
}

// Example: "update/x" becomes "/update/x", and an empty URI becomes "/".
std::string Target(const QString& uri) {
    std::string t = Utf8(uri);
    return t.empty() || t[0] != '/' ? "/" + t : t;
}

// The caller's extra header text, one line per CR LF-separated piece.
void AppendHeaderText(const QString& text, std::vector<std::string>& lines) {
    // SkipEmptyParts keeps a trailing or doubled CR LF from adding an empty header line.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) lines.push_back(Utf8(line));
}

// inet_pton with AF_INET accepts only four dotted decimal parts, so host names and IPv6 addresses
// are refused.
bool IsDottedIPv4(const QString& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.toUtf8().constData(), &a) == 1;
}

// A regular file read whole, opened without blocking (a FIFO never hangs
// the caller) and at most limit bytes; nullopt otherwise.
std::optional<std::string> ReadRegularFile(const QString& path, uint64_t limit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> data;
    // An empty file or one larger than limit gives nullopt without reading.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && uint64_t(st.st_size) <= limit) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A read error or a file that shrank after fstat leaves got short of the size, and
            // then nothing is returned.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == bytes.size()) data = std::move(bytes);
    }
    ::close(fd);
    return data;
}

// A download's temporary file beside its target, made on the first byte
// (or at the end, for an empty body) and renamed over the target only when
// the whole body arrived.
class DownloadFile {
public:
    explicit DownloadFile(const QString& target) : target_(QFile::encodeName(target).toStdString()) {}
    // Removes the temporary file unless commit cleared temp_, so an unfinished or refused download
    // leaves the target as it was.
    ~DownloadFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    // The first call creates the temporary file; the loop continues after partial writes until all
    // bytes are written or one write fails.
    bool write(const char* data, size_t size) {
        if (!open()) return false;
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool commit() {
        // Calling open() here creates an empty file for an empty body. fsync runs before the
        // rename so the file that takes the target's name already has its bytes on disk.
        if (!open() || ::fsync(fd_) != 0 || ::close(fd_) != 0) return false;
        // Cleared so the destructor does not close the descriptor a second time.
        fd_ = -1;
        // When the rename fails, temp_ stays set and the destructor deletes the temporary file.
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
        temp_.clear();
        return true;
    }

private:
    bool open() {
        if (fd_ >= 0) return true;
        if (!temp_.empty()) return false;  // failed before
        std::string pattern = target_ + ".XXXXXX";
        // mkostemp replaces the six X's with a unique name in the target's folder, which keeps the
        // later rename within one file system.
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            temp_ = "/";  // marks the failure; unlink of "/" fails harmlessly
            return false;
        }
        temp_ = pattern;
        return true;
    }
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

// Runs an exchange whose answer is a short text, collected whole into reply.
HttpOutcome ExchangeForText(HttpExchange& x, std::string& reply) {
    x.maxBodyBytes = kTextReplyLimit;
    // Every chunk is appended; the 1 MiB limit above bounds the total.
    x.onBody = [&reply](const char* data, size_t size) {
        reply.append(data, size);
        return true;
    };
    return platform::net::PerformHttpExchange(x);
}

}  // namespace

HttpSettings HttpSettings::Load() {
    platform::IniFile ini;
    ini.load(platform::DeploymentConfigPath());
    HttpSettings s;
    s.updateHost = QString::fromStdString(ini.get("http", "update_host", ""));
    s.port = PortOrDefault(ini.getInt("http", "port", 80));
    const std::string max = ini.get("http", "max_firmware_bytes", "");
    // Only a whole decimal number above 0 replaces the 64 MiB default; text such as "64k" stops
    // strtoull early and is ignored.
    if (!max.empty()) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(max.c_str(), &end, 10);
        if (end && *end == '\0' && v > 0) s.maxFirmwareBytes = v;
    }
    s.cameraWebPort = PortOrDefault(ini.getInt("camera_web", "port", 80));
    s.cameraWebUser = QString::fromStdString(ini.get("camera_web", "user", "admin"));
    s.cameraWebPassword = QString::fromStdString(ini.get("camera_web", "password", ""));
    return s;
}

CBase64::CBase64(const char* data, int count) {
    // A null pointer or a count of 0 or less leaves the byte copy empty, which encodes to empty
    // text.
    if (data && count > 0) m_bytes.assign(data, static_cast<size_t>(count));
}

int CBase64::Encode() {
    // Base64 output is ASCII, so Latin-1 conversion keeps it unchanged.
    m_csEncoded = QString::fromLatin1(platform::net::Base64Encode(m_bytes));
    return static_cast<int>(m_csEncoded.size());
}

CHttpRequest::CHttpRequest(const HttpSettings& settings) : m_settings(settings) {}
CHttpRequest::~CHttpRequest() = default;

bool CHttpRequest::WideCharToCHAR(const char16_t* lpwszValue, std::string& out, uint32_t* pdwSize) {
    out.clear();
    if (!lpwszValue) return false;
    out = QString::fromUtf16(lpwszValue).toUtf8().toStdString();
    // One more than the UTF-8 byte count, for the terminating zero.
    if (pdwSize) *pdwSize = static_cast<uint32_t>(out.size() + 1);
    return true;
}

// Example: "<v>1.31</v>" with "<v>" and "</v>" gives "1.31". The end marker is searched only after
// the begin marker.
QString CHttpRequest::PickoutValue(const QString& strValue, const QString& strKeyBegin, const QString& strKeyEnd) {
    const qsizetype begin = strValue.indexOf(strKeyBegin);
    if (begin < 0) return QString();
    const qsizetype from = begin + strKeyBegin.size();
    if (strKeyEnd.isEmpty()) return strValue.mid(from);
    const qsizetype end = strValue.indexOf(strKeyEnd, from);
    return end < 0 ? QString() : strValue.mid(from, end - from);
}

QString CHttpRequest::UpdateDescriptionURI(const QString& model) {
    if (model.isEmpty() || model == u"." || model == u"..") return QString();
    // Percent-encoding turns a "/" in the model into %2F, so the model stays one segment. "." and
    // ".." are refused above because encoding leaves them as dot segments.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(model));
    return QStringLiteral("/update/") + segment + QStringLiteral("/app/") + segment + QStringLiteral(".xml");
}

int CHttpRequest::SendRequest(const QString& strHostName, const QString& strRequestURI, const QString& strAddHeader,
                              const QString& strSendData, int nPortNo, int nTimeout, QString* pstrResultValue,
                              const QString& strUserName, const QString& strPassword, int bPOST) {
    // Reset first so an early return does not show the previous exchange's status or error.
    m_dwLastStatus = 0;
    m_strLastError.clear();
    HttpExchange x;
    if (!WideCharToCHAR(reinterpret_cast<const char16_t*>(strSendData.utf16()), x.body, nullptr)) return -1;
    x.post = bPOST != 0;
    x.host = Utf8(strHostName);
    x.port = static_cast<uint16_t>(PortOrDefault(nPortNo));
    x.target = Target(strRequestURI);
    // Basic authorization is always sent; empty credentials still send the encoding of ":".
    x.headerLines = {"Connection: keep-alive", "Pragma: no-cache",
                     "Authorization: Basic " + Utf8(BasicCredentials(strUserName, strPassword))};
    AppendHeaderText(strAddHeader, x.headerLines);
    // Added after the caller's extra lines and counts the UTF-8 bytes of the body.
    x.headerLines.push_back("Content-Length: " + std::to_string(x.body.size()));
    // nTimeout is in seconds and bounds both the connect and each wait for data.
    x.connectTimeoutMs = x.idleTimeoutMs = nTimeout * 1000;
    // A POST is never redirected; a GET follows up to five redirects.
    x.maxRedirects = x.post ? 0 : 5;
    x.cancel = m_pCancel;
    std::string reply;
    const HttpOutcome o = ExchangeForText(x, reply);
    m_dwLastStatus = o.status;
    m_strLastError = QString::fromStdString(o.error);
    // Text is appended only for status 200, keeping what *pstrResultValue already held.
    if (pstrResultValue && o.status == 200) pstrResultValue->append(QString::fromUtf8(reply));  // converted once
    return o.code;
}

int CHttpRequest::ReceiveFileData(const QString& strHostName, const QString& strRequestURI, const QString& strFPath,
                                  const QString& strSendData, int nPortNo, int nTimeout) {
    m_dwLastStatus = 0;
    m_strLastError.clear();
    HttpExchange x;
    if (!WideCharToCHAR(reinterpret_cast<const char16_t*>(strSendData.utf16()), x.body, nullptr)) return -1;
    x.host = Utf8(strHostName);
    x.port = static_cast<uint16_t>(PortOrDefault(nPortNo));
    x.target = Target(strRequestURI);
    x.headerLines = {"Connection: keep-alive", "Pragma: no-cache",
                     "Content-Length: " + std::to_string(x.body.size())};
    x.connectTimeoutMs = x.idleTimeoutMs = nTimeout * 1000;
    x.maxRedirects = 5;
    // The download limit is the firmware size limit, not the 1 MiB text limit.
    x.maxBodyBytes = m_settings.maxFirmwareBytes;
    DownloadFile file(strFPath);
    x.onBody = [&](const char* data, size_t size) { return file.write(data, size); };
    x.cancel = m_pCancel;
    HttpOutcome o = platform::net::PerformHttpExchange(x);
    // Commit is tried only when the exchange succeeded. Otherwise the DownloadFile destructor
    // removes the partial file. A failed commit turns success into code 3.
    if (o.code == 0 && !file.commit()) {
        o.code = 3;
        o.error = "the downloaded file could not be stored";
    }
    m_dwLastStatus = o.status;
    m_strLastError = QString::fromStdString(o.error);
    return o.code;
}

int CHttpRequest::SendFileData(const QString& strHostName, const QString& strRequestURI, const QString& strFPath,
                               int nPortNo, int nTimeout, QString* pstrResultValue) {
    m_dwLastStatus = 0;
    m_strLastError.clear();
    // Checked before the file is read, so a bad address costs no file read.
    if (!IsDottedIPv4(strHostName)) {
        m_strLastError = QStringLiteral("the camera address is not a dotted IPv4 address");
        return -1;
    }
    // The whole firmware file is held in memory, bounded by maxFirmwareBytes.
    std::optional<std::string> content = ReadRegularFile(strFPath, m_settings.maxFirmwareBytes);
    if (!content) {
        m_strLastError = QStringLiteral("the firmware file cannot be read, is empty or too large");
        return -1;
    }
    const std::string boundary = kBoundary;
    HttpExchange x;
    x.post = true;
    x.host = Utf8(strHostName);
    x.port = static_cast<uint16_t>(PortOrDefault(nPortNo));
    x.target = Target(strRequestURI);
    x.body.reserve(content->size() + kFormOverhead);
    // The form carries one part, the file as field "filename" named cameraFW.bin, closed by the
    // boundary followed by "--".
    x.body = "--" + boundary + "\r\n" +
             "Content-Disposition: form-data; name=\"filename\"; filename=\"cameraFW.bin\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n";
    x.body += *content;
    x.body += "\r\n--" + boundary + "--\r\n";
    // The login is the camera web server's from settings, not the caller's; Content-Length counts
    // the whole form.
    x.headerLines = {"Connection: Keep-Alive",
                     "Pragma: no-cache",
                     "Content-Type: multipart/form-data; boundary=" + boundary,
                     "Referer: " + Utf8(strHostName) + "/gui/adm/upload_firmware.asp",
                     "Authorization: Basic " +
                         Utf8(BasicCredentials(m_settings.cameraWebUser, m_settings.cameraWebPassword)),
                     "Content-Length: " + std::to_string(x.body.size())};
    x.connectTimeoutMs = x.idleTimeoutMs = nTimeout * 1000;
    x.cancel = m_pCancel;
    std::string reply;
    const HttpOutcome o = ExchangeForText(x, reply);
    m_dwLastStatus = o.status;
    m_strLastError = QString::fromStdString(o.error);
    if (pstrResultValue && o.status == 200) pstrResultValue->append(QString::fromUtf8(reply));
    return o.code;
}

bool CHttpRequest::GetHttpData(const QString& strHostName, const QString& strRequestURI, QString* pstrResultValue) {
    // A GET without extra headers, body or credentials, using the update server's port and
    // 10-second time-outs; true only for code 0.
    return SendRequest(strHostName, strRequestURI, QString(), QString(), m_settings.port, 10, pstrResultValue,
                       QString(), QString(), 0) == 0;
}

bool CHttpRequest::GetHttpFile(const QString& strURL, const QString& strFPath) {
    m_dwLastStatus = 0;
    m_strLastError.clear();
    static const QString kScheme = QStringLiteral("http://");
    // The scheme matches in any case but is rewritten in lower case before IsPlainHttpUrl checks
    // the rest of the URL.
    const bool plain = strURL.startsWith(kScheme, Qt::CaseInsensitive) &&
                       platform::net::IsPlainHttpUrl(Utf8(QStringLiteral("http://") + strURL.mid(kScheme.size())));
    const qsizetype slash = strURL.indexOf(u'/', kScheme.size());
    if (!plain || slash < 0) {
        m_strLastError = QStringLiteral("the download address is not a plain http URL");
        return false;
    }
    const QString host = strURL.mid(kScheme.size(), slash - kScheme.size());
    const QString path = strURL.mid(slash + 1);
    if (host.isEmpty() || path.isEmpty()) {
        m_strLastError = QStringLiteral("the download address has no host or no path");
        return false;
    }
    // The port is the update server's setting, not one taken from the URL.
    return ReceiveFileData(host, u'/' + path, strFPath, QString(), m_settings.port, 10) == 0;
}

bool CHttpRequest::UpdateFW(const QString& strHostName, const QString& strFPath, QString* pstrResultValue) {
    // A fixed upload path on the camera web server's port, with 120-second time-outs for the large
    // body; true only for code 0.
    return SendFileData(strHostName, QStringLiteral("/goform/fw_upload"), strFPath, m_settings.cameraWebPort, 120,
                        pstrResultValue) == 0;
}
