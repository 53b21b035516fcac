#pragma once
// Forward declarations of the HTTP layer, for headers that only pass these types around.

namespace lumadrift::http {

class Client;
struct ClientOptions;
struct Request;
struct Response;
class StreamingResponse;
class HttpError;
struct SseEvent;
class SseParser;
class SseReader;
class NdjsonReader;

}  // namespace lumadrift::http
