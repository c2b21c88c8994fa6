// camsim's answers to the program's settings and SD-card requests, alone:
// a small client over the real platform libraries sends each request and
// decodes the reply with its own reading of the records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

using Bytes = std::vector<uint8_t>;

// One received message; type 0 with empty data is what next() gives when nothing came.
struct Message {
    uint32_t type = 0;
    Bytes data;
};

// Returns 0xDEADBEEF instead of reading past the end when fewer than 4 bytes remain, so a short
// reply fails a comparison rather than crashing. le16 below uses at() and throws std::out_of_range
// instead.
uint32_t le32(const Bytes& b, size_t off) {
    return b.size() < off + 4 ? 0xDEADBEEF
                              : static_cast<uint32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
                                                      static_cast<uint32_t>(b[off + 3]) << 24);
}
uint16_t le16(const Bytes& b, size_t off) { return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8); }
// Reads a fixed-width text field up to the first NUL, the width or the data's end. A field filled
// to its width has no NUL and yields all its bytes, as the 32-byte SSID does.
std::string field(const Bytes& b, size_t off, size_t width) {
    std::string s;
    for (size_t i = off; i < off + width && i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
}

// Appends little-endian values, each call returning *this for chaining; u32(0x01020304) appends 04
// 03 02 01.
struct Builder {
    Bytes b;
    Builder& u8(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Builder& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Builder& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    // Zero-pads to width or cuts off at width; a string exactly width long gets no NUL.
    Builder& text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    // The same 8-byte time layout as the requests: u16 year, month, day, a zero byte, hour,
    // minute, second.
    Builder& time(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
        return u16(y).u8(mo).u8(d).u8(0).u8(h).u8(mi).u8(s);
    }
};

std::string tempDir() {
    char tmpl[] = "/tmp/camsim-state-XXXXXX";
    const char* d = mkdtemp(tmpl);
    // An empty string on failure, which SetUp and the state test assert against.
    return d ? d : "";
}

class CamsimReplies : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        dir_ = tempDir();
        ASSERT_FALSE(dir_.empty());
        statePath_ = dir_ + "/state";
        ASSERT_TRUE(master_.start());
        client_ = std::make_unique<PlatformClient>(master_.endpoint());
    }
    // The state file is removed before rmdir, which only removes an empty directory.
    void TearDown() override {
        closeChannel(ch_);
        client_.reset();
        std::remove(statePath_.c_str());
        rmdir(dir_.c_str());
    }

    // Starts camsim on a state file with this content and opens channel 0.
    void startCamera(const std::string& state) {
        // An empty state leaves the file as it is, absent in a fresh directory.
        if (!state.empty()) std::ofstream(statePath_) << state;
        startAgain();
    }
    // Closes the current channel first. The new CamsimProcess replaces the old one; restarting
    // tests reset cam_ before calling this.
    void startAgain() {
        closeChannel(ch_);
        cam_ = std::make_unique<CamsimProcess>();
        CamsimOptions o;
        o.uid = "REPLYCAM01";
        o.extra = {"--state", statePath_, "--video", "test"};
        ASSERT_TRUE(cam_->start(master_.endpoint(), o));
        ch_ = openChannel(o.uid, o.account, o.password);
        ASSERT_GE(ch_.av, 0) << ch_.error;
    }

    void send(uint32_t type, const Bytes& data = Bytes(8, 0)) {
        ASSERT_EQ(ravSendIOCtrl(ch_.av, type, reinterpret_cast<const char*>(data.data()),
                                static_cast<int32_t>(data.size())),
                  0);
    }
    // The next message on the channel (type 0 when none came in time).
    Message next(int timeoutMs = 5000) {
        Message m;
        std::vector<char> buf(2048);
        // Waits up to timeoutMs. A negative return, from a timeout or an error, yields Message{}
        // with type 0.
        int32_t n = ravRecvIOCtrl(ch_.av, &m.type, buf.data(), static_cast<int32_t>(buf.size()),
                                  static_cast<uint32_t>(timeoutMs));
        if (n < 0) return Message{};
        m.data.assign(buf.begin(), buf.begin() + n);
        return m;
    }
    Message ask(uint32_t type, const Bytes& data = Bytes(8, 0)) {
        send(type, data);
        return next();
    }
    // Changes the state through the test control and waits for its answer.
    void setState(const std::string& lines, uint32_t expectApplied = 0) {
        // 0xFF31 carries state lines as raw text. The first u32 of the 0xFF32 answer counts the
        // applied lines, for example 1 for one line. expectApplied 0 skips that check, as done
        // when clearing a fault.
        Message m = ask(0xFF31, Bytes(lines.begin(), lines.end()));
        ASSERT_EQ(m.type, 0xFF32u);
        if (expectApplied != 0) {
            EXPECT_EQ(le32(m.data, 0), expectApplied);
        }
    }
    // Proves that nothing else was sent before: the echo is the very next message.
    void expectNothingBeforeEcho() {
        // next() takes messages in arrival order, so any reply the camera sent before the echo
        // would show up here instead of 0xFF02.
        send(0xFF01, {1, 2, 3});
        Message m = next();
        EXPECT_EQ(m.type, 0xFF02u) << "an unexpected message came first";
    }

    std::string dir_, statePath_;
    MasterProcess master_;
    std::unique_ptr<CamsimProcess> cam_;
    std::unique_ptr<PlatformClient> client_;
    OpenChannel ch_;
};

TEST_F(CamsimReplies, GetRequestsAnswerFromTheStateFile) {
    startCamera(
        "record_type=2\nmotion=75\nquality=4\nenv_mode=1\nvideo_mode=3\n"
        "model=QX-100-WIDE-16B\nvendor=Acmecam\nfirmware=1.2.3.4\nsd_total_mb=30000\nsd_free_mb=1234\n"
        "timezone=Asia/Tokyo\ntimezone_offset=540\n");
    // Each request type with its answer type and the value the state file set. byteValue means the
    // value sits in byte 4 with bytes 5 to 7 zero; otherwise it is the u32 at offset 4.
    struct Case {
        uint32_t req, resp;
        uint32_t value;  // u32 at 4, or the byte at 4
        bool byteValue;
    };
    for (const Case& c : {Case{0x312, 0x313, 2, false}, Case{0x326, 0x327, 75, false}, Case{0x322, 0x323, 4, true},
                          Case{0x362, 0x363, 1, true}, Case{0x372, 0x373, 3, true}}) {
        SCOPED_TRACE(c.req);
        Message m = ask(c.req, Builder().u32(0).u32(0).b);
        ASSERT_EQ(m.type, c.resp);
        ASSERT_EQ(m.data.size(), 8u);
        EXPECT_EQ(le32(m.data, 0), 0u);
        if (c.byteValue) {
            EXPECT_EQ(m.data[4], c.value);
            EXPECT_EQ(m.data[5] | m.data[6] | m.data[7], 0);
        } else {
            EXPECT_EQ(le32(m.data, 4), c.value);
        }
    }

    Message info = ask(0x330, Bytes(4, 0));
    ASSERT_EQ(info.type, 0x331u);
    // A 56-byte reply: model in the first 16 bytes, vendor in the next 16, firmware at 32, SD
    // sizes at 40 and 44.
    ASSERT_EQ(info.data.size(), 56u);
    EXPECT_EQ(field(info.data, 0, 16), "QX-100-WIDE-16B");  // 15 bytes and a NUL
    EXPECT_EQ(field(info.data, 16, 16), "Acmecam");
    EXPECT_EQ(le32(info.data, 32), 0x01020304u);
    EXPECT_EQ(le32(info.data, 40), 30000u);
    EXPECT_EQ(le32(info.data, 44), 1234u);

    Message tz = ask(0x3A0);
    ASSERT_EQ(tz.type, 0x3A1u);
    ASSERT_EQ(tz.data.size(), 268u);
    // Signed read, so an offset west of UTC would come out negative; 540 minutes here.
    EXPECT_EQ(static_cast<int32_t>(le32(tz.data, 8)), 540);
    EXPECT_EQ(field(tz.data, 12, 256), "Asia/Tokyo");

    // Logged only: no answer comes before the echo.
    send(0x1001, Bytes(8, 0));
    // With the echo request as the last command logged, these two must be the entries just before
    // it.
    send(0x8010, Bytes(162, 0));
    expectNothingBeforeEcho();
    const auto log = cam_->commands();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3].type, 0x1001u);
    EXPECT_EQ(log[log.size() - 2].type, 0x8010u);
}

TEST_F(CamsimReplies, ListsTheirEntriesInOrder) {
    // Access points in the order of N (10 after 2), one with an empty
    // status; the SSID may hold commas and fill all 32 bytes.
    const std::string ssid32(32, 'S');
    // Access points are listed in numeric order of N: ap.1, ap.2, ap.10. Sorted as text, "10"
    // would come before "2". Each value is mode, encryption, signal, status, then the SSID, as the
    // byte checks below show.
    startCamera("streams=3\nstream.2=9\nap.10=0,4,20,0,Far,away\nap.2=1,3,90,1," + ssid32 +
                "\nap.1=0,0,55,2,Cafe\nmodel=" + std::string(16, 'M') + "\n");
    Message s = ask(0x328);
    ASSERT_EQ(s.type, 0x329u);
    // 4-byte count, then 8 bytes per stream: u16 index, then a u16 value that is the index unless
    // stream.N sets it, so entry 2 reads 9.
    ASSERT_EQ(s.data.size(), 4u + 3 * 8);
    EXPECT_EQ(le32(s.data, 0), 3u);
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(le16(s.data, 4 + 8 * i), i);
        EXPECT_EQ(le16(s.data, 6 + 8 * i), i == 2 ? 9 : i);
    }

    Message a = ask(0x340, Bytes(4, 0));
    ASSERT_EQ(a.type, 0x341u);
    // 36 bytes per access point: 32 for the SSID, then mode at +32, encryption at +33, signal at
    // +34 and status at +35.
    ASSERT_EQ(a.data.size(), 4u + 3 * 36);
    EXPECT_EQ(le32(a.data, 0), 3u);
    EXPECT_EQ(field(a.data, 4, 32), "Cafe");
    EXPECT_EQ(a.data[4 + 34], 55);
    EXPECT_EQ(a.data[4 + 35], 2);
    EXPECT_EQ(field(a.data, 40, 32), ssid32);
    EXPECT_EQ(a.data[40 + 32], 1);  // mode
    EXPECT_EQ(a.data[40 + 33], 3);  // encryption
    // Everything after the fourth comma is the SSID, so "Far,away" keeps its comma.
    EXPECT_EQ(field(a.data, 76, 32), "Far,away");

    // Knobs: a model filling its field, a count beyond the entries sent.
    Message info = ask(0x330, Bytes(4, 0));
    // The vendor field follows at once: the default vendor, "tovrik".
    EXPECT_EQ(std::string(info.data.begin(), info.data.begin() + 22), std::string(16, 'M') + "tovrik");
    // ap_count_extra=2 raises the count to 5 while still only 3 entries, 4 + 3 * 36 bytes, are
    // sent.
    setState("ap_count_extra=2\n", 1);
    a = ask(0x340, Bytes(4, 0));
    EXPECT_EQ(le32(a.data, 0), 5u);
    EXPECT_EQ(a.data.size(), 4u + 3 * 36);
}

TEST_F(CamsimReplies, SetRequestsChangeWhatTheNextGetAndARestartReturn) {
    startCamera("record_type=0\nmotion=0\nquality=1\nenv_mode=0\nvideo_mode=0\n");
    struct Case {
        uint32_t set;
        Bytes record;
        uint32_t get, resp, value;
        bool byteValue;
    };
    // The 0x310 record carries its value at offset 4 of 12 bytes; the others use 8-byte records,
    // byte-sized values at offset 4.
    const std::vector<Case> cases = {
        {0x310, Builder().u32(0).u32(3).u32(0).b, 0x312, 0x313, 3, false},
        {0x324, Builder().u32(0).u32(25).b, 0x326, 0x327, 25, false},
        {0x320, Builder().u32(0).u8(5).u8(0).u16(0).b, 0x322, 0x323, 5, true},
        {0x360, Builder().u32(0).u8(2).u8(0).u16(0).b, 0x362, 0x363, 2, true},
        {0x370, Builder().u32(0).u8(1).u8(0).u16(0).b, 0x372, 0x373, 1, true},
    };
    auto value = [](const Case& c, const Message& m) { return c.byteValue ? m.data.at(4) : le32(m.data, 4); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        send(c.set, c.record);
        // A record too short for its value changes nothing.
        send(c.set, Bytes(c.byteValue ? 4 : 7, 0xFF));
        Message m = ask(c.get);
        ASSERT_EQ(m.type, c.resp);
        EXPECT_EQ(value(c, m), c.value);
    }
    // Kept on disk, and what a restarted camera answers.
    EXPECT_NE(readFile(statePath_).find("motion=25\n"), std::string::npos);
    // The old process is destroyed before startAgain opens a new one on the same state file.
    cam_.reset();
    startAgain();
    for (const Case& c : cases) {
        Message m = ask(c.get);
        ASSERT_EQ(m.type, c.resp);
        EXPECT_EQ(value(c, m), c.value) << std::hex << c.get;
    }
}

TEST_F(CamsimReplies, PasswordChangeNeedsTheOldOneAndRulesLaterChannelStarts) {
    startCamera("");
    // Sends a 64-byte record of old and new password, each in 32 bytes. Returns the reply's u32: 0
    // for accepted, 0xFFFFFFFF for refused.
    auto change = [&](const std::string& oldPw, const std::string& newPw) {
        Message m = ask(0x332, Builder().text(oldPw, 32).text(newPw, 32).b);
        EXPECT_EQ(m.type, 0x333u);
        EXPECT_EQ(m.data.size(), 4u);
        return le32(m.data, 0);
    };
    EXPECT_EQ(change("wrong", "n3w-pass"), 0xFFFFFFFFu);
    EXPECT_EQ(change("secret-pw", ""), 0xFFFFFFFFu);
    // A new password holding a newline is refused, so it cannot add a line to the state file.
    EXPECT_EQ(change("secret-pw", "bad\nfault.0x313=silent"), 0xFFFFFFFFu);
    EXPECT_EQ(ask(0x332, Builder().text("secret-pw", 32).b).data, Builder().u32(0xFFFFFFFF).b);  // short
    EXPECT_EQ(change("secret-pw", "first"), 0u);
    // After the change to "first", the old password no longer works.
    EXPECT_EQ(change("secret-pw", "again"), 0xFFFFFFFFu);
    // Applied without an answer.
    setState("fault.0x333=silent\n", 1);
    send(0x332, Builder().text("first", 32).text("n3w-pass", 32).b);
    expectNothingBeforeEcho();
    setState("fault.0x333=\n");
    EXPECT_EQ(change("n3w-pass", "n3w-pass"), 0u);

    // The open channel stays; new starts need the new password.
    OpenChannel old = openChannel("REPLYCAM01", "admin", "secret-pw", 1);
    EXPECT_LT(old.av, 0);
    EXPECT_EQ(old.error, RAV_ER_WRONG_VIEWACCorPWD);
    closeChannel(old);
    OpenChannel fresh = openChannel("REPLYCAM01", "admin", "n3w-pass", 1);
    EXPECT_GE(fresh.av, 0) << fresh.error;
    closeChannel(fresh);

    // A restarted camera keeps it.
    cam_.reset();
    closeChannel(ch_);
    CamsimProcess again;
    CamsimOptions o;
    o.uid = "REPLYCAM01";
    o.extra = {"--state", statePath_};
    ASSERT_TRUE(again.start(master_.endpoint(), o));
    OpenChannel after = openChannel("REPLYCAM01", "admin", "n3w-pass");
    EXPECT_GE(after.av, 0) << after.error;
    closeChannel(after);
}

TEST_F(CamsimReplies, WifiChoiceMarksItsAccessPoint) {
    startCamera("ap.1=0,4,80,1,Home\nap.2=0,4,60,0,Office\nap.3=0,4,40,3,Street\nwifi_rejoin_ms=1500\n");
    // 76 bytes: SSID and password in 32 bytes each, two bytes 0 and 4, and 10 zero bytes.
    Message w = ask(0x342, Builder().text("Office", 32).text("pw", 32).u8(0).u8(4).text("", 10).b);
    ASSERT_EQ(w.type, 0x343u);
    EXPECT_EQ(le32(w.data, 0), 0u);
    Message a = ask(0x340, Bytes(4, 0));
    ASSERT_EQ(le32(a.data, 0), 3u);
    // The status byte at +35: Home was 1 and Street 3 in the state, and both now read 0; only
    // Office is 1.
    EXPECT_EQ(a.data[4 + 35], 0);   // Home: no longer connected
    EXPECT_EQ(a.data[40 + 35], 1);  // Office: connected
    EXPECT_EQ(a.data[76 + 35], 0);
    EXPECT_EQ(readFile(statePath_).find("pw"), std::string::npos) << "the network password is not kept";
    // A 20-byte record is too short and is refused.
    EXPECT_EQ(le32(ask(0x342, Bytes(20, 0)).data, 0), 0xFFFFFFFFu);

    // Then the camera drops its sessions, as one joining another network.
    uint32_t type = 0;
    // wifi_rejoin_ms=1500 delays the drop. The loop polls in 200 ms steps for up to 10 s until the
    // receive returns anything but a timeout; that must be an error.
    char buf[64];
    int32_t rc = RAV_ER_TIMEOUT;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rc == RAV_ER_TIMEOUT && std::chrono::steady_clock::now() < until)
        rc = ravRecvIOCtrl(ch_.av, &type, buf, sizeof buf, 200);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, RAV_ER_TIMEOUT);
}

TEST_F(CamsimReplies, FaultsChangeOneReplyTypeOnly) {
    startCamera("record_type=1\n");
    struct Case {
        std::string fault;
        uint32_t type;  // 0: nothing comes
        size_t size;
    };
    // The faults in turn: no reply; 4 or 7 bytes; 72 bytes; 2000 bytes asked, read back as 1024;
    // and the reply's type changed to 0x999.
    for (const Case& c : {Case{"silent", 0, 0}, Case{"short", 0x313, 4}, Case{"short:7", 0x313, 7},
                          Case{"long", 0x313, 72}, Case{"long:2000", 0x313, 1024}, Case{"type:0x999", 0x999, 8}}) {
        SCOPED_TRACE(c.fault);
        setState("fault.0x313=" + c.fault + "\n", 1);
        send(0x312);
        if (c.type == 0) {
            expectNothingBeforeEcho();
            continue;
        }
        Message m = next();
        ASSERT_EQ(m.type, c.type);
        ASSERT_EQ(m.data.size(), c.size);
        if (c.size >= 8) {
            EXPECT_EQ(le32(m.data, 4), 1u);
        }
        // Bytes past the normal 8 are filled with 0xA5.
        for (size_t i = 8; i < m.data.size(); ++i) ASSERT_EQ(m.data[i], 0xA5);
        // Other replies are untouched.
        EXPECT_EQ(ask(0x326).data.size(), 8u);
    }
    // Held back: a later request's reply overtakes it.
    setState("fault.0x313=delay:400\n", 1);
    // delay:400 holds back only 0x313, so the reply to the later 0x326 arrives first. The 350 ms
    // floor leaves slack below 400.
    const auto asked = std::chrono::steady_clock::now();
    send(0x312);
    send(0x326);
    EXPECT_EQ(next().type, 0x327u);
    Message late = next();
    EXPECT_EQ(late.type, 0x313u);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(350));

    setState("fault.0x313=\n");
    Message m = ask(0x312);
    EXPECT_EQ(m.type, 0x313u);
    EXPECT_EQ(m.data.size(), 8u);

    // A request that stops the channel it came on, unhandled.
    setState("fault.0x310=stop\n", 1);
    // With the stop fault, the channel closes and the receive fails with an error other than a
    // timeout.
    send(0x310, Builder().u32(0).u32(3).u32(0).b);
    uint32_t type = 0;
    char buf[64];
    int32_t rc = ravRecvIOCtrl(ch_.av, &type, buf, sizeof buf, 5000);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, RAV_ER_TIMEOUT);
    closeChannel(ch_);
    ch_ = openChannel("REPLYCAM01", "admin", "secret-pw");
    ASSERT_GE(ch_.av, 0);
    // record_type still reads 1, not the 3 sent, so the request that stopped the channel was not
    // applied.
    EXPECT_EQ(le32(ask(0x312).data, 4), 1u) << "the request was handled";
}

TEST_F(CamsimReplies, TestControlsSendWhatTheyAreGiven) {
    startCamera("");
    // Crafted message: sent back as it is.
    Message m = ask(0xFF33, Builder().u32(0x331).u8(7).u8(8).b);
    // 0xFF33's first u32 names the type to send; the remaining bytes go out unchanged as its
    // payload.
    EXPECT_EQ(m.type, 0x331u);
    EXPECT_EQ(m.data, (Bytes{7, 8}));

    // Pushed event: given time, then the present (a year after 2000).
    Message e = ask(0xFF35, Builder().u32(4).u32(3).time(1999, 12, 31, 23, 59, 58).b);
    // The 24-byte 0x1FFF message is the given time, then u32 0, the second input word (3), the
    // first input word (4), and 0.
    ASSERT_EQ(e.type, 0x1FFFu);
    ASSERT_EQ(e.data.size(), 24u);
    EXPECT_EQ(e.data, Builder().time(1999, 12, 31, 23, 59, 58).u32(0).u32(3).u32(4).u32(0).b);
    Message now = ask(0xFF35, Builder().u32(1).u32(0).b);
    ASSERT_EQ(now.type, 0x1FFFu);
    // Without a time in the request, the current time is used: a year after 2000 and a month from
    // 1 to 12. The first input word, 1, lands at offset 16.
    EXPECT_GT(le16(now.data, 0), 2000);
    EXPECT_GE(now.data[2], 1);
    EXPECT_LE(now.data[2], 12);
    EXPECT_EQ(le32(now.data, 16), 1u);

    // State lines: bad ones are counted and left out; the text ends at a NUL.
    Message st = ask(0xFF31, Builder().text("quality=2\nno equals sign\nbad key=1\n\nmotion=100", 52).b);
    // The 46 characters are padded with NULs to 52, and the text ends at the first NUL. quality
    // and motion apply (2). The line without '=' and the key with a space are counted bad (2). The
    // empty line counts as neither.
    ASSERT_EQ(st.type, 0xFF32u);
    EXPECT_EQ(le32(st.data, 0), 2u);
    EXPECT_EQ(le32(st.data, 4), 2u);
    EXPECT_EQ(ask(0x322).data.at(4), 2);
    EXPECT_EQ(le32(ask(0x326).data, 4), 100u);
}

// Event list: "YYYY-MM-DD hh:mm:ss,type,status" entries, answered in pages.
class CamsimEvents : public CamsimReplies {
protected:
    // count is the page header's own field, while events is decoded from the bytes; the two differ
    // when event_count_extra is set.
    struct Page {
        uint32_t total;
        uint8_t index, end, count;
        std::vector<std::string> events;  // "time type status", decoded
    };
    // Sends 0x318 and collects 0x319 pages until a page has end 1, another type or nothing
    // arrives, or maxPages is reached. The first page is waited for 5 s, later ones 1.5 s. Each
    // page has total at 4, index at 8, end at 9 and count at 10. Entries of 12 bytes start at 12:
    // the 8-byte time, then type at +8 and status at +9.
    std::vector<Page> search(const Bytes& request, size_t maxPages = 10) {
        send(0x318, request);
        std::vector<Page> pages;
        while (pages.size() < maxPages) {
            Message m = next(pages.empty() ? 5000 : 1500);
            if (m.type != 0x319) break;
            Page p{le32(m.data, 4), m.data.at(8), m.data.at(9), m.data.at(10), {}};
            for (size_t off = 12; off + 12 <= m.data.size(); off += 12) {
                char b[64];
                std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u %u %u", le16(m.data, off), m.data[off + 2],
                              m.data[off + 3], m.data[off + 5], m.data[off + 6], m.data[off + 7], m.data[off + 8],
                              m.data[off + 9]);
                p.events.push_back(b);
            }
            EXPECT_EQ(m.data.size() % 12, 0u);
            pages.push_back(p);
            if (p.end == 1) break;
        }
        return pages;
    }
    static Bytes range(unsigned fy, unsigned fmo, unsigned fd, unsigned fh, unsigned fmi, unsigned fs, unsigned ty,
                       unsigned tmo, unsigned td, unsigned th, unsigned tmi, unsigned ts, unsigned type = 0) {
        // A 24-byte request: u32 0, from-time, to-time, a type byte (0 lists all types, as all()
        // shows), and padding.
        return Builder().u32(0).time(fy, fmo, fd, fh, fmi, fs).time(ty, tmo, td, th, tmi, ts).u8(type).u8(0).u16(0).b;
    }
    static Bytes all() { return range(2000, 1, 1, 0, 0, 0, 2100, 1, 1, 0, 0, 0); }
};

TEST_F(CamsimEvents, TwoHundredEventsComeInOrderInPagesOf84) {
    std::string state;
    // Event i falls on day 1 + (i - 1) / 24, hour (i - 1) % 24 and minute i % 60, with type 1 for
    // even i and 4 for odd. So times rise with i: i = 200 gives day 9, hour 7, minute 20.
    for (int i = 1; i <= 200; ++i) {
        char b[80];
        std::snprintf(b, sizeof b, "event.%d=2024-03-%02d %02d:%02d:00,%d,0\n", i, 1 + (i - 1) / 24, (i - 1) % 24,
                      i % 60, i % 2 == 0 ? 1 : 4);
        state += b;
    }
    startCamera(state);
    auto pages = search(all());
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::string> events;
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].index, p);
        EXPECT_EQ(pages[p].total, 200u);
        EXPECT_EQ(pages[p].end, p == 2 ? 1 : 0);
        EXPECT_EQ(pages[p].count, pages[p].events.size());
        events.insert(events.end(), pages[p].events.begin(), pages[p].events.end());
    }
    // 84 + 84 + 32 = 200.
    EXPECT_EQ(pages[0].count, 84);
    EXPECT_EQ(pages[2].count, 32);
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events[0], "2024-03-01 00:01:00 4 0");
    EXPECT_EQ(events[199], "2024-03-09 07:20:00 1 0");

    // Type 4 only.
    auto motionEnded = search(range(2000, 1, 1, 0, 0, 0, 2100, 1, 1, 0, 0, 0, 4));
    // The 100 odd-numbered events of type 4 fill pages of 84 and 16.
    ASSERT_EQ(motionEnded.size(), 2u);
    EXPECT_EQ(motionEnded[0].total, 100u);
}

TEST_F(CamsimEvents, RangeEndsIncludeTheirSecondAndPagingKnobsApply) {
    startCamera(
        "event.1=2024-02-29 14:59:59,1,0\nevent.2=2024-02-29 15:00:00,1,0\n"
        "event.3=2024-03-01 14:59:59,4,2\nevent.4=2024-03-01 15:00:00,1,0\nevent.5=2024-13-01 00:00:00,1,0\n"
        "event_page_size=2\n");
    // Both ends are inclusive. Events 2 and 3 sit exactly on them and are listed; events 1 and 4
    // lie one second outside.
    auto pages = search(range(2024, 2, 29, 15, 0, 0, 2024, 3, 1, 14, 59, 59));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].end, 1);
    EXPECT_EQ(pages[0].events, (std::vector<std::string>{"2024-02-29 15:00:00 1 0", "2024-03-01 14:59:59 4 2"}));

    // 3 events in pages of 2; month 13 is listed as the camera stores it.
    pages = search(range(2024, 3, 1, 0, 0, 0, 2025, 1, 1, 0, 0, 0));
    // Events 3, 4 and 5 in pages of 2. The month-13 entry falls before 2025-01-01 and is kept.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].events.size(), 2u);
    EXPECT_EQ(pages[1].events, std::vector<std::string>{"2024-13-01 00:00:00 1 0"});
    EXPECT_EQ(pages[1].total, 3u);
    // All 5 events give pages of 2, 2 and 1.
    pages = search(all());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].events.size(), 1u);

    // None: one page, count 0, end 1.
    pages = search(range(2030, 1, 1, 0, 0, 0, 2030, 12, 31, 23, 59, 59));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].total, 0u);
    EXPECT_EQ(pages[0].count, 0);
    EXPECT_EQ(pages[0].end, 1);
    // A short request lists nothing but still ends.
    pages = search(Bytes(10, 0));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].end, 1);

    // A count beyond what the page holds, and no end flag anywhere.
    setState("event_count_extra=5\nevent_no_end=1\nevent_page_size=84\n", 3);
    // Three lines applied. All 5 events fit one 84-entry page whose header count reads 5 + 5 = 10
    // and whose end is 0. No further page arrives within 1.5 s.
    pages = search(all(), 3);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].end, 0);
    EXPECT_EQ(pages[0].events.size(), 5u);
    EXPECT_EQ(pages[0].count, 10);
}

TEST(CamsimState, ABadStateFileStopsTheStart) {
    useFastTimings();
    MasterProcess master;
    ASSERT_TRUE(master.start());
    const std::string dir = tempDir();
    const std::string path = dir + "/state";
    // The second line has no '=', which makes the start fail with exit status 1.
    std::ofstream(path) << "quality=2\nthis line has no equals sign\n";
    CamsimProcess cam;
    CamsimOptions o;
    o.extra = {"--state", path};
    EXPECT_FALSE(cam.start(master.endpoint(), o));
    EXPECT_EQ(cam.terminate(), 1);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(CamsimLogin, AGivenLoginWaitHoldsBeyondTheDefault) {
    // A master that never confirms: the start fails with status 1, and not
    // before the wait it was given, longer than its own 10 s default (what
    // a slow build of the tests asks for).
    useFastTimings();
    SilentMaster master;
    ASSERT_TRUE(master.start());
    // 11 s, one second past camsim's 10 s default, as the comment above says.
    constexpr int kWaitMs = 11000;
    CamsimProcess cam;
    CamsimOptions o;
    o.extra = {"--login-wait", std::to_string(kWaitMs)};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(cam.start(master.endpoint(), o));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(cam.terminate(), 1);
    // The start must not give up before the wait given on the command line.
    EXPECT_GE(waited, std::chrono::milliseconds(kWaitMs));
    EXPECT_GT(master.requests(), 0) << "the camera did ask the master";
}

}  // namespace
