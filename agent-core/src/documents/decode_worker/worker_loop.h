#pragma once
// The decoding worker's own side of the protocol (protocol.h): limits, the warm-up of a spare,
// request, preparation, confinement, the job, the reply. The program `lumadrift-decoder` is nothing
// but this.

namespace lumadrift::agent::decode_worker {

// Runs one job on the descriptors the caller handed over and returns the exit status.
int run_decode_worker(int argc, char** argv);

}  // namespace lumadrift::agent::decode_worker
