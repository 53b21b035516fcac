#include "app/src/startup/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace lumadrift::app {

void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace lumadrift::app
