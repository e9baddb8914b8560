// The DLLs carry no exception runtime: what they are built from is compiled
// without exceptions, and here are the few points of the C++ library that
// would throw, which would otherwise bring that runtime in (with its work at
// load and unload). None is reached but when memory runs out, or by a fault of
// our own: an exception could not leave an export of the C interface anyway,
// so each ends the process as an exception there would.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  std::abort();
}

namespace std {

void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }

}  // namespace std
