// The program's three HTTP exchanges: the update description of a camera
// model from the update server, the download of a firmware file it names,
// and the upload of a firmware file to a camera's web server as a multipart
// form. Each call runs one whole exchange on the calling thread and keeps
// nothing open afterwards; the object only remembers the last exchange's
// status and error text. Not shared between threads.
//
// Result codes of an exchange: 0 status 200 and the reply read to its end;
// -1 nothing exchanged (refused before sending, no connection, nothing
// came back; for the upload also a file that cannot be read or is empty);
// 2 no status line came back; 1 a status other than 200 (in
// m_dwLastStatus); 3 status 200 but the reply (or, for a download, the
// local file) did not complete.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

// Endpoints and limits of the exchanges, from the deployment configuration:
// [http] update_host (empty: no update check), port, max_firmware_bytes;
// [camera_web] port, user, password (the camera web server's upload login).
struct HttpSettings {
    QString updateHost;
    int port = 80;
    uint64_t maxFirmwareBytes = 64ull << 20;
    int cameraWebPort = 80;
    QString cameraWebUser = QStringLiteral("admin");
    QString cameraWebPassword;

    static HttpSettings Load();
};

// RFC 4648 Base64 (standard alphabet, '=' padding, no line breaks) of a
// private copy of the bytes.
class CBase64 {
public:
    CBase64(const char* data, int count);
    // Encodes the bytes; the length of the text.
    int Encode();
    const QString& GetEncodedData() const { return m_csEncoded; }

private:
    std::string m_bytes;
    QString m_csEncoded;
};

class CHttpRequest {
public:
    explicit CHttpRequest(const HttpSettings& settings = HttpSettings::Load());
    virtual ~CHttpRequest();

    // A flag another thread may set to abandon the exchange under way (and
    // any later one) within about a second: it ends as the stage it reached
    // (a download keeps nothing). Null: none. The flag must outlive the
    // exchanges.
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_pCancel = cancel; }

    // GET of strRequestURI on the update server's port of strHostName with
    // 10-s time-outs; the reply text is appended to *pstrResultValue.
    bool GetHttpData(const QString& strHostName, const QString& strRequestURI, QString* pstrResultValue);
    // GET of an "http://host/path" URL; the body goes to strFPath, through a
    // temporary file that replaces it only when the whole body arrived.
    bool GetHttpFile(const QString& strURL, const QString& strFPath);
    // Multipart POST of the file strFPath to "/goform/fw_upload" on the
    // camera web server's port of strHostName (a dotted IPv4 address), 120-s
    // time-outs; the reply text is appended to *pstrResultValue.
    bool UpdateFW(const QString& strHostName, const QString& strFPath, QString* pstrResultValue);

    // The text between the first strKeyBegin and the first strKeyEnd after
    // it; everything after strKeyBegin when strKeyEnd is empty; empty when a
    // marker is missing.
    static QString PickoutValue(const QString& strValue, const QString& strKeyBegin, const QString& strKeyEnd);

    // The update description's path for a camera model: the model as one
    // percent-encoded path segment, "/update/<model>/app/<model>.xml";
    // empty (nothing to ask for) for an empty model, "." and "..".
    static QString UpdateDescriptionURI(const QString& model);

    // The internal steps, each returning the result code.
    int SendRequest(const QString& strHostName, const QString& strRequestURI, const QString& strAddHeader,
                    const QString& strSendData, int nPortNo, int nTimeout, QString* pstrResultValue,
                    const QString& strUserName, const QString& strPassword, int bPOST);
    int ReceiveFileData(const QString& strHostName, const QString& strRequestURI, const QString& strFPath,
                        const QString& strSendData, int nPortNo, int nTimeout);
    int SendFileData(const QString& strHostName, const QString& strRequestURI, const QString& strFPath,
                     int nPortNo, int nTimeout, QString* pstrResultValue);
    // The text in the system code page (UTF-8 here); *pdwSize, when given,
    // the size with the terminating zero. False when nothing results.
    static bool WideCharToCHAR(const char16_t* lpwszValue, std::string& out, uint32_t* pdwSize);

    // The last exchange's error text and status line code.
    QString m_strLastError;
    uint32_t m_dwLastStatus = 0;

    // The multipart boundary of the upload, and the size the form adds to
    // the file.
    static constexpr const char* kBoundary = "---------------------------7dd9a172506ba";
    static constexpr int kFormOverhead = 208;

private:
    HttpSettings m_settings;
    const std::atomic<bool>* m_pCancel = nullptr;
};
