/*
 * Passes the whole command line, program name first, to run and exits with 0 once it returns.
 */
#include <string>
#include <vector>

#include "app/src/startup/run.h"

int main(int argc, char** argv) { lumadrift::app::run(std::vector<std::string>(argv, argv + argc)); }
