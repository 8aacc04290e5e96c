/*
 * Hands out one table of function pointers per optional library, filled at first use. Each table
 * sits in a function-local static, so its initializer runs once even when threads race, and a
 * failure is kept for the process just like a success. In the dlopen build a Loader opens the
 * shared objects, resolves the names and packs table and reason into an Opened; the linked build
 * takes the addresses directly. The public functions turn that into a pointer or null through
 * result().
 */
#include "input/libraries.h"

#if !VANTREL_LINKED_LIBRARIES
#include <dlfcn.h>
#endif

#include <initializer_list>

namespace vantrel {

namespace {

// A table and the reason it could not be had.
template <class Table>
struct Opened {
    Table table;
    bool ok = false;
    std::string why;
};

// The pointer refers into `o`, so `o` must outlive its users; the callers pass statics. On success
// *why is left untouched.
template <class Table>
const Table* result(const Opened<Table>& o, std::string* why) {
    if (o.ok) return &o.table;
    if (why) *why = o.why;
    return nullptr;
}

#if VANTREL_LINKED_LIBRARIES

#define VANTREL_TAKE(name) t.table.name = &::name;
#define VANTREL_LINKED(fn, Table, LIST)     \
    const Opened<Table>& fn() {             \
        static const Opened<Table> o = [] { \
            Opened<Table> t;                \
            LIST(VANTREL_TAKE)              \
            t.ok = true;                    \
            return t;                       \
        }();                                \
        return o;                           \
    }

VANTREL_LINKED(sound, SoundLibrary, VANTREL_SOUND_FUNCTIONS)
VANTREL_LINKED(soxr, SoxrLibrary, VANTREL_SOXR_FUNCTIONS)
VANTREL_LINKED(ebur128, Ebur128Library, VANTREL_EBUR128_FUNCTIONS)

#undef VANTREL_LINKED
#undef VANTREL_TAKE

#else

// Opens the libraries by the names the build found (they stay open for the
// process) and looks up every function of the table in them.
class Loader {
  public:
    explicit Loader(std::initializer_list<const char*> sonames) {
        for (const char* name : sonames) {
            // RTLD_NOW makes unresolved symbols fail here, where a reason can be reported, instead
            // of at a later call.
            void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                fail(std::string(name) + " cannot be loaded: " + reason());
                return;
            }
            handles_[count_++] = h;
        }
    }

    template <class Fn>
    void take(Fn& slot, const char* name) {
        // After the first failure the remaining lookups do nothing, so the message names the
        // original cause.
        if (!why_.empty()) return;
        // Handles are tried in the order of the constructor's list, and the first that knows the
        // name wins.
        for (int i = 0; i < count_; ++i) {
            if (void* p = dlsym(handles_[i], name)) {
                slot = reinterpret_cast<Fn>(p);
                return;
            }
        }
        fail(std::string(name) + " is missing from the libraries loaded for it");
    }

    template <class Table>
    Opened<Table> finish(const Table& table) {
        Opened<Table> o;
        o.table = table;
        o.ok = why_.empty();
        o.why = why_;
        return o;
    }

  private:
    static std::string reason() {
        // dlerror() clears its message when read, so it is called once and its result kept.
        const char* e = dlerror();
        return e ? e : "unknown error";
    }
    void fail(std::string why) {
        if (why_.empty()) why_ = std::move(why);
    }

    // A list given to the constructor may hold at most four names; sound() passes three.
    void* handles_[4] = {};
    int count_ = 0;
    std::string why_;
};

// Expects a `loader` and a table `t` in the expanding scope; #name gives dlsym the same spelling
// as the slot.
#define VANTREL_TAKE(name) loader.take(t.name, #name);

const Opened<SoundLibrary>& sound() {
    static const Opened<SoundLibrary> o = [] {
        Loader loader({VANTREL_SNDFILE_SONAME, VANTREL_VORBIS_SONAME, VANTREL_OGG_SONAME});
        SoundLibrary t;
        VANTREL_SOUND_FUNCTIONS(VANTREL_TAKE)
        return loader.finish(t);
    }();
    return o;
}

const Opened<SoxrLibrary>& soxr() {
    static const Opened<SoxrLibrary> o = [] {
        Loader loader({VANTREL_SOXR_SONAME});
        SoxrLibrary t;
        VANTREL_SOXR_FUNCTIONS(VANTREL_TAKE)
        return loader.finish(t);
    }();
    return o;
}

const Opened<Ebur128Library>& ebur128() {
    static const Opened<Ebur128Library> o = [] {
        Loader loader({VANTREL_EBUR128_SONAME});
        Ebur128Library t;
        VANTREL_EBUR128_FUNCTIONS(VANTREL_TAKE)
        return loader.finish(t);
    }();
    return o;
}

#undef VANTREL_TAKE

#endif

}  // namespace

const SoundLibrary* sound_library(std::string* why) {
    return result(sound(), why);
}

const SoxrLibrary* soxr_library(std::string* why) {
    return result(soxr(), why);
}

const Ebur128Library* ebur128_library(std::string* why) {
    return result(ebur128(), why);
}

}  // namespace vantrel
