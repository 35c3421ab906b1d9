// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>

namespace quorvel::bench {

// An Xvfb server of its own for the Qt Quick children: a real X display
// whose OpenGL is Mesa's software renderer. Started on a free display
// number (Xvfb picks it and says which), stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Starts Xvfb with one screen of width x height x 24 and waits at most
    // timeoutMs for it to be ready. False (with *problem set) when Xvfb is
    // missing or does not start.
    bool start(int width, int height, int timeoutMs, std::string *problem);
    // ":N", empty until started.
    const std::string &name() const { return name_; }

private:
    void stop();

    pid_t pid_ = -1;
    std::string name_;
};

} // namespace quorvel::bench
