// The recording file format (.bin video, .binS audio) and the pieces that
// read and write it, independent of threads and sessions so that the
// recorders, the players and the tests share one definition.
//
// A file is a 92-byte header (version 2) followed by records; a record is the
// 16-byte frame information (its byte-8 field holding the payload length, its
// byte-12 field the receive tick) followed by the payload. Version 1 files
// have a 16-byte header and no index. Everything is little-endian and is
// read and written field by field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace halbrisk::record {

constexpr uint32_t kRecVersion1 = 1;
constexpr uint32_t kRecVersion2 = 2;
constexpr size_t kRecHeaderSize = 92;
constexpr size_t kRecHeaderV1Size = 16;
constexpr size_t kFrameInfoSize = 16;
constexpr int kIndexEntries = 10;
constexpr uint32_t kIndexWindowMs = 180000;  // one seek-index window: three minutes
constexpr size_t kMaxFileNameBytes = 1023;
// Largest payload a player accepts; a longer record is treated as damage.
constexpr uint32_t kMaxPlayablePayload = 8u * 1024 * 1024;

struct RecIndexEntry {
    uint32_t TS = 0;
    uint32_t offset = 0;
};

struct RecFileHeader {
    uint32_t Ver = kRecVersion2;
    uint32_t TS = 0;
    uint32_t LastTS = 0;
    RecIndexEntry index[kIndexEntries];

    void serialize(uint8_t out[kRecHeaderSize]) const;
    // Reads the fields of a version-2 header; no checks beyond the size.
    static RecFileHeader parse(const uint8_t in[kRecHeaderSize]);
};

// Keeps a header's time stamps and seek index up to date as records are
// written. "No record yet" is its own flag, so a first time stamp of 0 is a
// time stamp like any other.
class RecIndexBuilder {
public:
    RecIndexBuilder() { header_.Ver = kRecVersion2; }
    // A record with receive tick t and total length n (16 + payload) was
    // appended to the file.
    void add(uint32_t t, uint32_t n);
    const RecFileHeader& header() const { return header_; }
    bool empty() const { return !haveRecord_; }

private:
    RecFileHeader header_;
    bool haveRecord_ = false;
};

// Little-endian access to the frame-information fields a recording uses.
uint32_t FrameInfoPayloadLength(const uint8_t* frameInfo);
uint32_t FrameInfoTimestamp(const uint8_t* frameInfo);
void SetFrameInfoPayloadLength(uint8_t* frameInfo, uint32_t length);
void SetFrameInfoTimestamp(uint8_t* frameInfo, uint32_t ts);

// One record ready for the file: frame information then payload, with the
// length and receive-tick fields already rewritten.
std::vector<uint8_t> MakeRecord(const uint8_t* frameInfo, const uint8_t* payload, uint32_t size,
                                uint32_t receiveTick);

// File names. The base is cut at the last '.' of its file-name part (a base
// without one keeps its whole name); regular recordings gain
// "_[segment]_(YYYYMMDD-hhmmss)" and the suffix. Empty when the result would
// exceed kMaxFileNameBytes.
std::string RegularSegmentName(const std::string& base, int segment, const std::tm& opened,
                               const char* suffix);
// The audio event file: the base cut at its last '.', then ".binS".
std::string EventAudioName(const std::string& base);

class RecordBatch;

// Writes one recording file: header first, records appended in batches (each
// batch in one gathered write), the header rewritten after each batch so the
// file is valid at every flush. After any failed write the writer stays
// failed and writes nothing more; the header last written successfully stays
// in place, and cutBack() trims the file to what that header describes.
class RecFileWriter {
public:
    // Test seam, as a full or failing disk: called before every write with
    // where it goes and its size; a non-zero result fails that write with it
    // as the errno, after writing the first `size` bytes (the seam may
    // shorten it: a partial write).
    using WriteFault = std::function<int(uint64_t offset, size_t& size)>;

    RecFileWriter() = default;
    ~RecFileWriter() { close(); }
    RecFileWriter(const RecFileWriter&) = delete;
    RecFileWriter& operator=(const RecFileWriter&) = delete;

    // Creates or truncates path and writes the empty header. A file whose
    // header cannot be written is removed again: a failed open leaves no
    // file behind.
    bool open(const std::string& path);
    // Appends records (each MakeRecord's output) and rewrites the header.
    bool writeBatch(const std::vector<std::vector<uint8_t>>& records);
    bool writeBatch(const RecordBatch& batch);
    void close();
    // After a failed write: cuts the file back to its last whole record (the
    // end the header on disk describes) and closes it.
    void cutBack();
    // Closes the file and removes it (a file that never held a record).
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    // The errno of the failure (0 while nothing failed).
    int error() const { return error_; }
    const RecFileHeader& header() const { return index_.header(); }
    const std::string& path() const { return path_; }
    void setWriteFault(WriteFault fault) { fault_ = std::move(fault); }

private:
    struct Piece {
        const uint8_t* data;
        size_t size;
    };
    // Writes pieces back to back at the end of the file, then advances the
    // index by entries (tick, length) and rewrites the header.
    template <typename Entries>
    bool append(const std::vector<Piece>& pieces, uint64_t bytes, const Entries& entries);
    bool writeHeader();

    bool fail(int error);  // marks the writer failed; false
    // The seam's verdict on a write of size bytes at offset: 0, or the errno
    // to fail with after *partial bytes.
    int faulted(uint64_t offset, size_t size, size_t* partial);

    int fd_ = -1;
    uint64_t end_ = 0;        // where the next record goes
    uint64_t headerEnd_ = 0;  // the end the header on disk describes
    bool failed_ = false;
    int error_ = 0;
    WriteFault fault_;
    std::string path_;
    RecIndexBuilder index_;
    std::vector<Piece> pieces_;  // reused from batch to batch
};

// Reads a recording file for playback. Every offset and length read from the
// file is checked before use: a file is outside input.
class RecFileReader {
public:
    enum class Next { Record, End, Damaged };

    RecFileReader() = default;
    ~RecFileReader() { close(); }
    RecFileReader(const RecFileReader&) = delete;
    RecFileReader& operator=(const RecFileReader&) = delete;

    // Opens path and reads its header. False when the file cannot be opened,
    // is shorter than its header, or has a version outside acceptVersions
    // (a bit mask: 1 << version).
    bool open(const std::string& path, unsigned acceptVersions);
    void close();

    uint32_t version() const { return version_; }
    const RecFileHeader& header() const { return header_; }

    // Version 2: moves to the first record of the index window that holds
    // target (a receive tick), as far as the index says; otherwise stays.
    void seekByIndex(uint32_t target);

    // Reads the next record's frame information and payload.
    Next next();
    // Reads only the next record's frame information and skips its payload.
    Next skip();
    // The two halves: the frame information first (its payload length is
    // checked against the file), then the payload read or skipped.
    Next nextFrameInfo();
    bool readPayload();
    bool skipPayload();

    const uint8_t* frameInfo() const { return frameInfo_; }
    uint32_t timestamp() const { return FrameInfoTimestamp(frameInfo_); }
    const uint8_t* payload() const { return payload_.data(); }
    uint32_t payloadSize() const { return payloadSize_; }

private:

    std::FILE* file_ = nullptr;
    uint32_t version_ = 0;
    RecFileHeader header_;
    long dataStart_ = 0;
    long fileSize_ = 0;
    uint8_t frameInfo_[kFrameInfoSize] = {};
    std::vector<uint8_t> payload_;
    uint32_t payloadSize_ = 0;
};

// Lengths from here up are not lengths: the writer never lets a file span
// that much, so a header that says so is damaged.
constexpr uint32_t kMaxRecLengthMs = 0x80000000u;

// LastTS − TS of a file's header (unsigned, so right across a tick wrap); 0
// when the file cannot be opened, is shorter than its header, has an unknown
// version, or the difference is kMaxRecLengthMs or more.
uint32_t RecFileLength(const std::string& path);

}  // namespace halbrisk::record
