// lumadrift-decoder: the decoding worker the program starts for every decode of outside bytes
// (agent-core/src/documents/decode_worker/protocol.h), and the confined start of an outside decoder
// (launcher.h).

#include "agent-core/src/documents/decode_worker/launcher.h"
#include "agent-core/src/documents/decode_worker/worker_loop.h"

int main(int argc, char** argv) {
  namespace worker = lumadrift::agent::decode_worker;
  if (worker::is_launch_request(argc, argv)) return worker::run_confined_program(argc, argv);
  return worker::run_decode_worker(argc, argv);
}
