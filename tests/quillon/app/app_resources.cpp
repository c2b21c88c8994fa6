/*
 * Copies quillon/res into a fresh mkdtemp folder, once per accessor, through function-local
 * statics. The second accessor's copy drops dialogs/104.json. At program exit each Copy's
 * destructor removes its temporary folder. If mkdtemp or the copy fails, the path stays empty.
 */
#include "app_resources.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace quillon::test {

namespace {

struct Copy {
    std::string path;
    explicit Copy(bool withPanel) {
        char tmpl[] = "/tmp/quillon-app-res-XXXXXX";
        // On failure path stays empty, and the destructor removes nothing.
        if (!mkdtemp(tmpl)) return;
        const fs::path root = fs::path(tmpl) / "res";
        std::error_code ec;
        fs::copy(QUILLON_SOURCE_DIR "/quillon/res", root, fs::copy_options::recursive, ec);
        if (ec) return;
        if (!withPanel) fs::remove(root / "dialogs" / "104.json", ec);
        path = root.string();
    }
    ~Copy() {
        std::error_code ec;
        // Removes the mkdtemp folder itself, the parent of res.
        if (!path.empty()) fs::remove_all(fs::path(path).parent_path(), ec);
    }
};

}  // namespace

const std::string& AppResources() {
    // Built on the first call and returned unchanged after that.
    static Copy copy(true);
    return copy.path;
}

const std::string& AppResourcesWithoutPanel() {
    static Copy copy(false);
    return copy.path;
}

}  // namespace quillon::test
