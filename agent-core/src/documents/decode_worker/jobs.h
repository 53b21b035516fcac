#pragma once
// The jobs a decoding worker runs, by name. Each job reads its parameters (JSON) and the input's
// bytes and answers a JSON result and blobs (texts, images); a failure is an Error whose text the
// caller shows as the decoder's own (office::OfficeError keeps its type across the channel).
// Another decoder of outside bytes joins by adding its entry to the table in jobs.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace lumadrift::agent::decode_worker {

struct JobOutput {
  Json result = Json::object();
  std::vector<std::string> blobs;
};

struct JobKind {
  std::string_view name;
  // Loads what the job's libraries would otherwise load lazily from places the confined worker
  // cannot read; runs before confinement. May be empty.
  void (*prepare)() = nullptr;
  JobOutput (*run)(const Json& params, std::string_view input) = nullptr;
  // Runs the job's libraries once on a small input of the program's own, in a spare waiting for a
  // job of this kind, after `prepare`: their lazy set-up is then done before the job. May be empty.
  void (*warm)() = nullptr;
};

// The job of this name, or null.
const JobKind* find_job(std::string_view name);

}  // namespace lumadrift::agent::decode_worker
