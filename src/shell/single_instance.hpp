#pragma once
// One desktop window per configuration folder. Two windows on one folder would each keep their
// own view of the saved connections and snippets; so the first start owns the folder, and a later
// start with the same folder asks that window to come to the front and exits.
//
// It needs no session bus: the owner holds an advisory lock on ".window.lock" in the
// configuration folder for its whole life (the system drops it when the process ends, however it
// ends) and answers on an abstract local socket whose name is made from the user and the
// folder, so starts with other folders (other HOME or XDG_CONFIG_HOME) never meet.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/file_io.hpp"

namespace shell {

class SingleInstance {
public:
    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    // Either this process now owns the configuration folder (the result), or the folder's owner
    // was asked to present its window and confirmed it (nullopt: this start is done). The error
    // is for an owner that holds the folder but does not answer. Without a configuration folder
    // (or a lock file in it) the result owns nothing and keeps nothing apart; the stores then
    // report that folder's failure themselves.
    static std::expected<std::optional<SingleInstance>, std::string> claim();

    // The owner's side: each later start calls `present` on the default GLib main context with
    // the start-up notification id it was given (empty when none).
    void serve(std::function<void(const std::string& startup_id)> present);

    // Stops answering and lets the folder go, so a new start may own it at once.
    void release();

private:
    using Present = std::function<void(const std::string&)>;
    SingleInstance() = default;
    SingleInstance(file_io::FileLock lock, int listener);
    std::optional<file_io::FileLock> lock_;
    int listener_ = -1;
    unsigned source_ = 0;
    std::unique_ptr<Present> present_;  // on the heap: the main loop's sources point at it
};

}  // namespace shell
