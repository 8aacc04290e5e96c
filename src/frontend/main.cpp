#include "frontend/options.h"

int main(int argc, char** argv) {
    return vantrel::run_program(argc, argv);
}
