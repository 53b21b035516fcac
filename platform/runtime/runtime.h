#pragma once
// The whole async runtime: tasks, timers, channels, locks and cancellation.

#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/mutex_slot.h"
#include "platform/runtime/rw_lock.h"
#include "platform/runtime/semaphore.h"
#include "platform/runtime/task_pool.h"
#include "platform/runtime/timers.h"
