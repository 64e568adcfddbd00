/*
 * Process entry: passes the arguments to `velmo_app_lib::run` and returns its exit status.
 */
#include "desktop/lib.hpp"

namespace velmo_app {

int main(int argc, char** argv) { return velmo_app_lib::run(argc, argv); }

}  // namespace velmo_app

int main(int argc, char** argv) { return velmo_app::main(argc, argv); }
