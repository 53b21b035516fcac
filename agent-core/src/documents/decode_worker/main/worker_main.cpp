// lumadrift-decoder: the decoding worker the program starts for every decode of outside bytes
// (agent-core/src/documents/decode_worker/protocol.h).

#include "agent-core/src/documents/decode_worker/worker_loop.h"

int main(int argc, char** argv) { return lumadrift::agent::decode_worker::run_decode_worker(argc, argv); }
