#ifndef ENGINE_MESH_SPARE_ARRAYS_H
#define ENGINE_MESH_SPARE_ARRAYS_H
// The large vertex arrays of freed surfaces, kept to be filled again.
//
// A boolean writes megabytes of fresh vertex arrays, and freeing a mesh hands
// its arrays back to the system. On machines where each new page takes a
// fault of several microseconds, writing pages the process already holds is
// several times faster than writing new ones, and a user who makes one
// result after another frees the last as the next is made. So a freed
// surface keeps its large arrays here, up to a bound, for the next array
// sized through FillArray.

#include <cstddef>
#include <cstdint>
#include <vector>

// Keeps v's storage when it is large and there is room (v is left empty
// either way).
void KeepArray(std::vector<float>& v);
void KeepArray(std::vector<uint16_t>& v);

// Makes v n copies of value, in a kept array when one is large enough, else
// in fresh room mapped ahead. Safe on several threads at once.
void FillArray(std::vector<float>& v, size_t n, float value);
void FillArray(std::vector<uint16_t>& v, size_t n, uint16_t value);
// Makes v n long, for a caller that then writes every element: a kept array
// holds what its last owner left until then, which spares writing it twice.
void SizeArray(std::vector<float>& v, size_t n);
void SizeArray(std::vector<uint16_t>& v, size_t n);

// Drops every kept array (the tests check the bound with it).
void DropKeptArrays();
// Bytes held by kept arrays.
size_t KeptArrayBytes();

#endif
