#pragma once

namespace corvane {

// Coordinates and sizes round to the nearest integer, halves to even.
int RoundHalfEven(double v);

}  // namespace corvane
