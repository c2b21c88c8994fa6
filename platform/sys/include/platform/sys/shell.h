// Opening a web address or a folder the way the desktop does (xdg-open),
// behind one replaceable service so tests see what would have been opened.
// The target is handed over as one argument, never through a shell command
// line, so nothing in it can run as a command.
#pragma once

#include <string>
#include <vector>

namespace platform {

class ShellService {
public:
    virtual ~ShellService() = default;
    // Opens a web address (http://..., https://...). False when it could not
    // be handed over: xdg-open is not on the PATH or could not be started.
    virtual bool Open(const std::string& url) = 0;
    // Shows a local folder in the file manager; false as for Open.
    virtual bool Explore(const std::string& folder) = 0;
};

// The service in use: the desktop's, unless a test put another in place.
ShellService& Shell();

// Puts a service in place for as long as the object lives (tests). It
// records every request and opens nothing.
class ScopedShellRecorder : public ShellService {
public:
    struct Request {
        bool explore = false;
        std::string target;
    };
    ScopedShellRecorder();
    ~ScopedShellRecorder() override;
    bool Open(const std::string& url) override;
    bool Explore(const std::string& folder) override;
    std::vector<Request> requests() const;

private:
    ShellService* previous_;
    std::vector<Request> requests_;
};

}  // namespace platform
