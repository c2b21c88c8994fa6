/*
 * Runs a Python HTTP script as a child process against its own temporary folder. The test writes
 * the routes the script reads from routes.json, and the script writes what each request brought
 * into the out folder, which this class reads back by request number. The destructor ends the
 * child before it removes the folder.
 */
#include "http_test_server.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon_test {
namespace fs = std::filesystem;

namespace {

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

HttpTestServer::HttpTestServer() {
    dir_ = MakeTempDir("quillon-http-");
    // Without a folder nothing is started, so port_ stays 0 and started() reports false.
    if (dir_.empty()) return;
    fs::create_directories(dir_ + "/out");
    // Writing an empty table first means the file named by --routes exists before the script
    // starts.
    setRoutes("{}");
    process_ = std::make_unique<PythonServerProcess>();
    port_ = process_->start(QUILLON_SOURCE_DIR "/tests/platform/net/http_test_server.py",
                            {"--routes", dir_ + "/routes.json", "--outdir", dir_ + "/out"});
}

HttpTestServer::~HttpTestServer() {
    process_.reset();  // the server has ended before its folder goes
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

void HttpTestServer::setRoutes(const std::string& json) {
    const std::string tmp = dir_ + "/routes.json.tmp";
    // Writing a side file and renaming it over routes.json swaps the whole table in one step, so
    // routes.json is never seen half written.
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << json;
    std::rename(tmp.c_str(), (dir_ + "/routes.json").c_str());
}

std::vector<std::string> HttpTestServer::requests() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir_ + "/out", ec)) {
        if (e.path().extension() == ".req") files.push_back(e.path());
    }
    // Sorting by path puts zero-padded numbered names, like the ones form() builds, in number
    // order: 0002 comes before 0010.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(FileText(f));
    return out;
}

std::string HttpTestServer::form(size_t i) const {
    char name[32];
    // Request i is file number i + 1, padded to four digits: i = 0 gives 0001.form.json. A missing
    // file reads as "".
    std::snprintf(name, sizeof name, "%04zu.form.json", i + 1);
    return FileText(fs::path(dir_) / "out" / name);
}

bool HttpTestServer::clientLeft(size_t i) const {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.left", i + 1);
    std::error_code ec;
    return fs::exists(fs::path(dir_) / "out" / name, ec);
}

}  // namespace quillon_test
