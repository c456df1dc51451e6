#include "Nadrel/App/NadrelApp.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    int status = 0;
    {
        nadrel::NadrelApp app(argc, argv);
        status = app.run();
    }
    // The window and its model are gone, but workers of the process-wide
    // pools may still be finishing work they started for them. The process
    // ends here rather than tearing the process-wide objects down under
    // those workers; everything stored is already written (atomic files,
    // committed SQLite transactions).
    std::fflush(nullptr);
    std::_Exit(status);
}
