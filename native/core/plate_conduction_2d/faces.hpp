#pragma once
// The checks of a step's face data (faces.cpp).
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace kv::plate2d {

// A face's data as its record gives it must be finite: the range rule's finite form, naming
// the record's field and what it is to the face ("value_x must be a number; got nan: the x
// face's fixed temperature (dirichlet)."). axis 0 is the x face, 1 the y face.
void check_face(const FaceCondition& f, int axis);
// The same for what a callable ambient returned for time t (s).
void check_ambient(double T_inf, int axis, double t);

}  // namespace kv::plate2d
