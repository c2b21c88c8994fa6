/*
 * Lays out, writes and reads recording files. A file is a header (version, first and last tick,
 * then a seek index of tick/offset pairs, all 32-bit little-endian) followed by records, each a
 * 16-byte frame information block with its payload. RecIndexBuilder folds each appended record
 * into the header's index. RecFileWriter writes records in batches with positioned gathered writes
 * and rewrites the header after each batch that reaches the file. RecFileReader opens regular
 * files only, reads the header by version and walks record by record, each frame information first
 * and then its payload, read or skipped.
 */
#include "record/rec_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/record_batch.h"

namespace halbrisk::record {

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The position of the dot that starts the extension of the file-name part,
// or npos when the name has none.
size_t extensionDot(const std::string& path) {
    // A dot in front of the last slash belongs to a directory: "/a.b/cam" has no extension,
    // "/a/cam.bin" has one.
    size_t slash = path.find_last_of('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string::npos;
    if (slash != std::string::npos && dot < slash) return std::string::npos;
    return dot;
}

}  // namespace

void RecFileHeader::serialize(uint8_t out[kRecHeaderSize]) const {
    put32(out, Ver);
    put32(out + 4, TS);
    put32(out + 8, LastTS);
    // Each index entry takes 8 bytes after the 12-byte fixed part: tick at 12 + 8i, offset at 16 +
    // 8i.
    for (int i = 0; i < kIndexEntries; ++i) {
        put32(out + 12 + 8 * i, index[i].TS);
        put32(out + 16 + 8 * i, index[i].offset);
    }
}

RecFileHeader RecFileHeader::parse(const uint8_t in[kRecHeaderSize]) {
    RecFileHeader h;
    h.Ver = get32(in);
    h.TS = get32(in + 4);
    h.LastTS = get32(in + 8);
    for (int i = 0; i < kIndexEntries; ++i) {
        h.index[i].TS = get32(in + 12 + 8 * i);
        h.index[i].offset = get32(in + 16 + 8 * i);
    }
    return h;
}

// index[0] holds the latest record's tick and length. Entry j (from 1) covers ticks between (j-1)
// and j windows after the first record; its offset is the byte count of all records up to the last
// one in that window. Later entries are copies of it until they get records of their own. Records
// of 100 and 200 bytes in window 1 and 50 in window 2 leave index[1].offset at 300 and index[2]
// onward at 350. Records beyond the last window change only index[0].
void RecIndexBuilder::add(uint32_t t, uint32_t n) {
    RecFileHeader& h = header_;
    if (!haveRecord_) {
        haveRecord_ = true;
        h.TS = t;
        for (auto& e : h.index) e.TS = t;
    }
    h.LastTS = t;
    h.index[0] = {t, n};
    // Measured from the first record's tick, in unsigned arithmetic, so the window choice holds
    // across a tick wrap.
    uint32_t d = h.LastTS - h.TS;
    for (int j = 1; j < kIndexEntries; ++j) {
        uint64_t lo = static_cast<uint64_t>(j - 1) * kIndexWindowMs;
        uint64_t hi = static_cast<uint64_t>(j) * kIndexWindowMs;
        if (d >= lo && d < hi) {
            h.index[j].TS = t;
            h.index[j].offset += n;
            for (int k = j + 1; k < kIndexEntries; ++k) h.index[k] = h.index[j];
            break;
        }
    }
}

uint32_t FrameInfoPayloadLength(const uint8_t* fi) { return get32(fi + 8); }
uint32_t FrameInfoTimestamp(const uint8_t* fi) { return get32(fi + 12); }
void SetFrameInfoPayloadLength(uint8_t* fi, uint32_t length) { put32(fi + 8, length); }
void SetFrameInfoTimestamp(uint8_t* fi, uint32_t ts) { put32(fi + 12, ts); }

std::vector<uint8_t> MakeRecord(const uint8_t* frameInfo, const uint8_t* payload, uint32_t size,
                                uint32_t receiveTick) {
    // Reserved and appended, not sized: the bytes are written once.
    std::vector<uint8_t> rec;
    rec.reserve(kFrameInfoSize + size);
    rec.insert(rec.end(), frameInfo, frameInfo + kFrameInfoSize);
    if (size) rec.insert(rec.end(), payload, payload + size);
    // The stored length and time stamp are replaced, so the file carries the payload size and the
    // receive tick rather than the values in the incoming frame information.
    SetFrameInfoPayloadLength(rec.data(), size);
    SetFrameInfoTimestamp(rec.data(), receiveTick);
    return rec;
}

// The extension is dropped and "_[segment]_(YYYYMMDD-hhmmss)" plus suffix appended. An empty
// string means the name would pass kMaxFileNameBytes.
std::string RegularSegmentName(const std::string& base, int segment, const std::tm& t,
                               const char* suffix) {
    size_t dot = extensionDot(base);
    std::string name = dot == std::string::npos ? base : base.substr(0, dot);
    char tail[256];
    std::snprintf(tail, sizeof tail, "_[%d]_(%04d%02d%02d-%02d%02d%02d)%s", segment,
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  suffix);
    name += tail;
    if (name.size() > kMaxFileNameBytes) return {};
    return name;
}

std::string EventAudioName(const std::string& base) {
    size_t dot = extensionDot(base);
    // "cam.bin" becomes "cam.binS"; empty when too long.
    std::string name = (dot == std::string::npos ? base : base.substr(0, dot)) + ".binS";
    if (name.size() > kMaxFileNameBytes) return {};
    return name;
}

namespace {

// Writes all of size bytes at offset, resuming after short writes.
bool writeAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a full disk, so the loop ends with an error instead of
        // retrying forever.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// Returns false so callers can end with return fail(e). A zero errno becomes EIO, so a failed
// writer always has a non-zero error_.
bool RecFileWriter::fail(int error) {
    failed_ = true;
    error_ = error != 0 ? error : EIO;
    return false;
}

// Without a hook nothing is injected. A hook may lower the allowed byte count and return an error;
// partial never exceeds size.
int RecFileWriter::faulted(uint64_t offset, size_t size, size_t* partial) {
    if (!fault_) return 0;
    size_t allowed = size;
    const int error = fault_(offset, allowed);
    *partial = std::min(allowed, size);
    return error;
}

// The state is reset before anything can fail, so a failed open leaves a failed writer with its
// error. The header is written at once, so a file with no records is still readable.
bool RecFileWriter::open(const std::string& path) {
    close();
    failed_ = false;
    error_ = 0;
    index_ = RecIndexBuilder();
    path_ = path;
    end_ = 0;
    headerEnd_ = 0;
    if (path.empty()) return fail(EINVAL);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(errno);
    if (!writeHeader()) {
        // errno is taken before discard, whose close and unlink may change it.
        const int error = errno;
        discard();
        return fail(error);
    }
    end_ = kRecHeaderSize;
    headerEnd_ = kRecHeaderSize;
    return true;
}

bool RecFileWriter::writeHeader() {
    uint8_t buf[kRecHeaderSize];
    index_.header().serialize(buf);
    size_t partial = 0;
    // An injected fault writes only the allowed prefix and reports its error through errno, as a
    // real failed write would.
    if (const int error = faulted(0, sizeof buf, &partial)) {
        writeAllAt(fd_, buf, partial, 0);
        errno = error;
        return false;
    }
    return writeAllAt(fd_, buf, sizeof buf, 0);
}

void RecFileWriter::cutBack() {
    // Shrinking needs no free space; the header in place already describes
    // exactly the records up to headerEnd_.
    if (fd_ >= 0 && headerEnd_ >= kRecHeaderSize) {
        int rc;
        do rc = ::ftruncate(fd_, static_cast<off_t>(headerEnd_));
        while (rc != 0 && errno == EINTR);
    }
    close();
}

void RecFileWriter::discard() {
    const bool wasOpen = fd_ >= 0;
    close();
    // Only a file this writer had open is removed.
    if (wasOpen && !path_.empty()) ::unlink(path_.c_str());
}

template <typename Entries>
bool RecFileWriter::append(const std::vector<Piece>& pieces, uint64_t bytes, const Entries& entries) {
    // After a failure every batch is refused until the next open. An empty batch succeeds without
    // touching the header.
    if (fd_ < 0 || failed_) return false;
    if (bytes == 0) return true;
    size_t partial = 0;
    const int seamError = faulted(end_, static_cast<size_t>(bytes), &partial);
    if (seamError != 0) bytes = partial;
    // One gathered write per batch (in groups of IOV_MAX), resumed where a
    // short write stopped.
    std::vector<iovec> iov;
    iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    // Pieces 100, 200 and 50 bytes long with a first write of 250 leave next at 1 and skip at 150,
    // so the next round starts 150 bytes into the second piece.
    size_t next = 0, skip = 0;  // first piece not fully written, bytes of it already written
    uint64_t at = end_;
    while (next < pieces.size()) {
        iov.clear();
        for (size_t i = next; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
            const size_t from = i == next ? skip : 0;
            iov.push_back({const_cast<uint8_t*>(pieces[i].data) + from, pieces[i].size - from});
        }
        if (seamError != 0) {
            // The seam's partial write: only what it lets through.
            uint64_t left = end_ + bytes - at;
            for (size_t i = 0; i < iov.size(); ++i) {
                if (iov[i].iov_len >= left) {
                    iov[i].iov_len = static_cast<size_t>(left);
                    iov.resize(i + 1);
                    break;
                }
                left -= iov[i].iov_len;
            }
            if (end_ + bytes == at) return fail(seamError);
        }
        ssize_t n = ::pwritev(fd_, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        at += static_cast<uint64_t>(n);
        size_t left = static_cast<size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size - skip) {
            left -= pieces[next].size - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    // Even when the allowed bytes were written, the batch counts as failed. end_, the index and
    // headerEnd_ stay where they were, so cutBack removes those bytes.
    if (seamError != 0) return fail(seamError);
    // The index advances only once the records reached the file, so the
    // header never describes bytes that are not there.
    RecIndexBuilder updated = index_;
    for (const auto& e : entries) updated.add(e.tick, e.length);
    end_ = at;
    index_ = updated;
    if (!writeHeader()) return fail(errno);
    // headerEnd_ moves only after the header describing the new records is on disk; cutBack relies
    // on this.
    headerEnd_ = end_;
    return true;
}

bool RecFileWriter::writeBatch(const RecordBatch& batch) {
    pieces_.clear();
    // The pieces point into the batch's buffers, which must stay alive for the call.
    for (const RecordBatch::Span& s : batch.spans()) pieces_.push_back({s.data, s.size});
    return append(pieces_, batch.bytes(), batch.entries());
}

bool RecFileWriter::writeBatch(const std::vector<std::vector<uint8_t>>& records) {
    struct Entry {
        uint32_t tick, length;
    };
    std::vector<Entry> entries;
    pieces_.clear();
    uint64_t bytes = 0;
    for (const auto& rec : records) {
        // A record shorter than its frame information is neither written nor indexed. The index
        // length is the whole record, frame information included.
        if (rec.size() < kFrameInfoSize) continue;
        pieces_.push_back({rec.data(), rec.size()});
        entries.push_back({FrameInfoTimestamp(rec.data()), static_cast<uint32_t>(rec.size())});
        bytes += rec.size();
    }
    return append(pieces_, bytes, entries);
}

void RecFileWriter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RecFileReader::open(const std::string& path, unsigned acceptVersions) {
    close();
    // Only a regular file is played: a FIFO or a device would block the
    // open (and the read) with no way for a stop to end them.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // From here the FILE owns the descriptor, so close() closes it.
    file_ = fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        return false;
    }
    if (std::fseek(file_, 0, SEEK_END) != 0 || (fileSize_ = std::ftell(file_)) < 0 ||
        std::fseek(file_, 0, SEEK_SET) != 0) {
        close();
        return false;
    }
    uint8_t head[kRecHeaderSize];
    // Only the version-1 header size is read first; the version then decides whether the rest of a
    // longer header follows.
    if (std::fread(head, 1, kRecHeaderV1Size, file_) != kRecHeaderV1Size) {
        close();
        return false;
    }
    version_ = get32(head);
    // Versions above 31 are refused before the shift, which would otherwise exceed a 32-bit mask.
    if (version_ > 31 || !(acceptVersions & (1u << version_))) {
        close();
        return false;
    }
    if (version_ == kRecVersion1) {
        // A version-1 header has no index, so the index stays zero and seekByIndex ignores it.
        header_ = RecFileHeader();
        header_.Ver = kRecVersion1;
        header_.TS = get32(head + 4);
        header_.LastTS = get32(head + 8);
        dataStart_ = kRecHeaderV1Size;
    } else if (version_ == kRecVersion2) {
        size_t rest = kRecHeaderSize - kRecHeaderV1Size;
        if (std::fread(head + kRecHeaderV1Size, 1, rest, file_) != rest) {
            close();
            return false;
        }
        header_ = RecFileHeader::parse(head);
        dataStart_ = kRecHeaderSize;
    } else {
        close();
        return false;
    }
    return true;
}

void RecFileReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    payloadSize_ = 0;
}

void RecFileReader::seekByIndex(uint32_t target) {
    // It seeks only when target lies strictly between the ticks of entries j and j+1. The position
    // then lands just past the records of window j; otherwise the reader stays at the first
    // record.
    if (!file_ || version_ != kRecVersion2) return;
    for (int j = 1; j <= 8; ++j) {
        if (header_.index[j].TS < target && target < header_.index[j + 1].TS) {
            long pos = dataStart_ + static_cast<long>(header_.index[j].offset);
            // An offset past the end of the file is damage; stay at the start.
            if (pos <= fileSize_) std::fseek(file_, pos, SEEK_SET);
            return;
        }
    }
}

RecFileReader::Next RecFileReader::nextFrameInfo() {
    // Cleared first, so a failed step never leaves the previous record's payload size readable.
    payloadSize_ = 0;
    if (!file_) return Next::End;
    size_t got = std::fread(frameInfo_, 1, kFrameInfoSize, file_);
    // No bytes at end of file is a clean end; a partial frame information block is damage.
    if (got == 0 && std::feof(file_)) return Next::End;
    if (got != kFrameInfoSize) return Next::Damaged;
    uint32_t len = FrameInfoPayloadLength(frameInfo_);
    if (len == 0 || len > kMaxPlayablePayload) return Next::Damaged;
    long pos = std::ftell(file_);
    // The payload must fit inside the file size taken at open, which also bounds the buffer
    // readPayload grows.
    if (pos < 0 || static_cast<uint64_t>(pos) + len > static_cast<uint64_t>(fileSize_))
        return Next::Damaged;
    return Next::Record;
}

bool RecFileReader::readPayload() {
    uint32_t len = FrameInfoPayloadLength(frameInfo_);
    // The buffer only grows and is reused, so payloadSize_, not the buffer size, gives the
    // record's length.
    if (payload_.size() < len) payload_.resize(len);
    if (std::fread(payload_.data(), 1, len, file_) != len) return false;
    payloadSize_ = len;
    return true;
}

bool RecFileReader::skipPayload() {
    return std::fseek(file_, static_cast<long>(FrameInfoPayloadLength(frameInfo_)), SEEK_CUR) == 0;
}

RecFileReader::Next RecFileReader::next() {
    Next r = nextFrameInfo();
    if (r != Next::Record) return r;
    // A payload that cannot be read after valid frame information counts as damage, not as an end.
    return readPayload() ? Next::Record : Next::Damaged;
}

RecFileReader::Next RecFileReader::skip() {
    Next r = nextFrameInfo();
    if (r != Next::Record) return r;
    return skipPayload() ? Next::Record : Next::Damaged;
}

uint32_t RecFileLength(const std::string& path) {
    RecFileReader reader;
    // Any file that cannot be opened or has an unknown version has length 0.
    if (!reader.open(path, (1u << kRecVersion1) | (1u << kRecVersion2))) return 0;
    // The ticks wrap every 49.7 days, so the unsigned difference is right
    // across a wrap; a difference of 2^31 ms or more is no recording's length
    // (a segment is cut long before) but a damaged header or a tick jump.
    const uint32_t length = reader.header().LastTS - reader.header().TS;
    return length < kMaxRecLengthMs ? length : 0;
}

}  // namespace halbrisk::record
