#pragma once

// Where a batch stands. Stopped and Paused are both halted: the batch may be
// continued; a Stopped one was stopped by the operator or a fault, a Paused
// one by "Пауза" or a record that cannot be written.
enum class BatchState { Idle, Running, Paused, Stopped };
