#pragma once
// Validation and deadhead inference of a schedule: the three Schedule methods, whose class lives
// with the schedule reader's bindings, and the classes of their configuration and results.
#include "python/frame.hpp"
#include "python/schedule.hpp"

namespace velora_py {

// validate($self, gtfs, config=None)
PyObject* validate_schedule(ScheduleValue& self, const Args& a);
// validate_structure($self, config=None)
PyObject* validate_schedule_structure(ScheduleValue& self, const Args& a);
// infer_deadheads($self, gtfs=None, default_depot=None)
PyObject* infer_schedule_deadheads(ScheduleValue& self, const Args& a);

}  // namespace velora_py
