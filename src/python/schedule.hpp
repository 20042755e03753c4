#pragma once
// The values the Schedule and ScheduleRow classes wrap, for binding code that works on them.
#include "schedule/model.hpp"

namespace velora_py {

struct ScheduleValue {
    velora_schedule::Schedule schedule;
};

struct ScheduleRowValue {
    velora_schedule::ScheduleRow row;
};

}  // namespace velora_py
