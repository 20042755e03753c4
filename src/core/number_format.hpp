#pragma once
// Number texts shared by every writer and repr: floats in the shortest form that reads back to the
// same value, never with an exponent, without ".0" for integral values (0.0 -> "0", 51.5 ->
// "51.5").
#include <string>

namespace velora_core {

void append_float(std::string& out, double v);
std::string format_float(double v);

}  // namespace velora_core
