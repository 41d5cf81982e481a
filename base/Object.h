#pragma once

namespace halvern {

// The root of the classes that a Variant may reference without owning them
// (its "untyped object reference"). A holder finds the real class with
// dynamic_cast.
class Object {
 public:
  virtual ~Object() = default;
};

}  // namespace halvern
