#include <csignal>

#include "frontend/console.h"
#include "frontend/options.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken
    // by the output file, and console text would land inside the stream.
    if (!vantrel::open_standard_descriptors()) {
        vantrel::console_text(2, "Cannot reopen a closed standard descriptor.\n");
        return 1;
    }
    // A reader that goes away turns writes into errors instead of ending the
    // process: console text is then dropped, stream output fails with status 24.
    std::signal(SIGPIPE, SIG_IGN);
    return vantrel::run_program(argc, argv);
}
