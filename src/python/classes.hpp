#pragma once
// One function per class group; the module calls them in registration order.
#include <Python.h>

namespace velora_py {

void add_model_classes(
    PyObject* module);  // Agency, Stop, Route, Trip, StopTime, Calendar, CalendarDate, Shape
void add_gtfs_feed(PyObject* module);         // GtfsFeed
void add_lazy_gtfs_feed(PyObject* module);    // LazyGtfsFeed
void add_txc_document(PyObject* module);      // TxcDocument
void add_documents(PyObject* module);         // CsvDocument, JsonDocument
// TxcToGtfsConverter, ConversionOptions, ConversionResult, ConversionStats
void add_conversion_classes(PyObject* module);
void add_schedule_classes(PyObject* module);  // Schedule, ScheduleRow
void add_schedule_checks(
    PyObject* module);  // ValidationConfig, ValidationResult, DeadheadInferenceResult

void add_arrow_table(PyObject* module);  // ArrowTable

}  // namespace velora_py
