#pragma once
// Forward declarations of the async runtime, for headers that only pass these types around.

namespace lumadrift::runtime {

class CancellationToken;
class Runtime;
template <class T>
class JoinHandle;
template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
class MutexSlot;
template <class T>
class RwLock;
class Semaphore;
class Interval;
class WorkerGroup;

}  // namespace lumadrift::runtime
