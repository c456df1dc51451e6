#include "Nadrel/App/NadrelApp.hpp"

int main(int argc, char** argv) {
    nadrel::NadrelApp app(argc, argv);
    return app.run();
}
