// Collects what an encoder hands to its message callback, for tests that
// check the library's texts without touching the console.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "vantrel/encoder.h"

namespace vantrel::test {

struct MessageLog {
    std::vector<std::pair<int, std::string>> entries;

    static void take(void* user, int kind, const char* text) {
        static_cast<MessageLog*>(user)->entries.emplace_back(kind, text);
    }
    // Every text in order, concatenated as a console would show them.
    std::string text() const {
        std::string all;
        for (const auto& e : entries) all += e.second;
        return all;
    }
    void clear() { entries.clear(); }
    // A reporter that writes here.
    Reporter reporter(bool debug = false, int language = LANG_ENG) {
        Reporter r;
        r.message = &MessageLog::take;
        r.message_user = this;
        r.debug = debug;
        r.language.select(language);
        return r;
    }
    // Installs this log as the default encoder's message callback.
    void install_default() {
        encoder_set(CFG_MESSAGE_CALLBACK, 0, reinterpret_cast<const void*>(&MessageLog::take));
        encoder_set(CFG_MESSAGE_USER, 0, this);
    }
    static void uninstall_default() {
        encoder_set(CFG_MESSAGE_CALLBACK, 0, nullptr);
        encoder_set(CFG_MESSAGE_USER, 0, nullptr);
    }
};

}  // namespace vantrel::test
