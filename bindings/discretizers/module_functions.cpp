/*
 * Bins a float32 block from Python by per-column thresholds, and reports the memory still
 * available. binBlockPy checks and converts its arguments with the interpreter lock held, collects
 * one BlockColumn per column and keeps in `limit` one more than the largest bin plus offset. It
 * then picks a writeBins instantiation by the output dtype and runs it without the lock. The order
 * matters: the inner loops check neither index nor range, because `limit` was compared with the
 * table length or the integer range beforehand. Refusals all come before the first write, so a
 * refused call leaves `out` unchanged.
 */
#include "bindings/discretizers/module_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/statistics_budget.hpp"
#include "core/univariate/threshold_block.hpp"

namespace {

// Reaches Python as a ValueError. Callers use the value they just checked straight after a
// possible call, so this must never return.
[[noreturn]] void refuse(const std::string& message) { throw py::value_error(message); }

// A one-dimensional array of m non-negative integers as uint64; `what` names it in errors.
std::vector<std::uint64_t> readBinNumbers(const py::handle& given, std::size_t m,
                                          const char* what) {
  // ensure returns a null array and clears the Python error instead of throwing, so the refusal
  // below can name the argument.
  const py::array array = py::array::ensure(given);
  if (!array) refuse(std::string(what) + " must be a 1D array of integers");
  // The kind is read from the array as given, before any cast: forcecast would silently turn 1.7
  // into 1. Booleans have a kind of their own and are refused too.
  const char kind = array.dtype().kind();
  if (array.ndim() != 1 || (kind != 'i' && kind != 'u')) {
    refuse(std::string(what) + " must be a 1D array of integers");
  }
  if (static_cast<std::size_t>(array.shape(0)) != m) {
    refuse(std::string(what) + " must hold one entry per column of values (" + std::to_string(m) +
           "), got " + std::to_string(array.shape(0)));
  }
  const auto asInt = py::array_t<std::int64_t, py::array::forcecast>::ensure(array);
  if (kind == 'u') {
    // Above int64's range the cast wraps to a negative number: refused as one.
    const auto asUnsigned = py::array_t<std::uint64_t, py::array::forcecast>::ensure(array);
    const auto view = asUnsigned.unchecked<1>();
    for (py::ssize_t k = 0; k < view.shape(0); ++k) {
      if (view(k) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        refuse(std::string(what) + " must be non-negative integers below 2**63");
      }
    }
  }
  std::vector<std::uint64_t> out(m);
  const auto view = asInt.unchecked<1>();
  // Unsigned input too large for int64 was refused above, so a negative entry here was negative in
  // the caller's signed array.
  for (py::ssize_t k = 0; k < view.shape(0); ++k) {
    if (view(k) < 0) refuse(std::string(what) + " must be non-negative integers below 2**63");
    out[static_cast<std::size_t>(k)] = static_cast<std::uint64_t>(view(k));
  }
  return out;
}

// Element strides of a two-dimensional array, refused when a stride is no whole number of
// elements or the data is unaligned (a view into a record array, an odd buffer offset).
bool elementStrides(const py::array& a, std::ptrdiff_t& rows, std::ptrdiff_t& columns) {
  const py::ssize_t size = a.itemsize();
  const auto address = reinterpret_cast<std::uintptr_t>(a.data());
  if (a.strides(0) % size != 0 || a.strides(1) % size != 0 || address % size != 0) return false;
  // NumPy strides are in bytes, the loops step in elements. A Fortran-ordered float32 array of
  // 1000 x 3 has strides 4 and 4000, giving rows = 1 and columns = 1000. Strides may be negative
  // for a reversed view, hence the signed types.
  rows = a.strides(0) / size;
  columns = a.strides(1) / size;
  return true;
}

// Passes binBlock a callback that receives the bins of `count` consecutive rows of one column,
// starting at row `first`, and scatters them into `out` by its strides. `table` may be null;
// otherwise it must have an entry for every bin, since the lookup is unchecked.
template <typename Out>
void writeBins(const float* values, std::ptrdiff_t valueRows, std::ptrdiff_t valueColumns,
               std::size_t n, const std::vector<BlockColumn>& columns, Out* out,
               std::ptrdiff_t outRows, std::ptrdiff_t outColumns, const double* table) {
  binBlock(values, valueRows, valueColumns, n, columns,
           [&](std::size_t first, std::size_t count, std::size_t c, const std::uint64_t* bins) {
             // Signed arithmetic keeps negative strides working. For a C-ordered output with 3
             // columns, outRows is 3 and outColumns is 1, so first = 256 and c = 2 start at
             // element 770 and the next row is at 773.
             Out* target = out + static_cast<std::ptrdiff_t>(first) * outRows +
                           static_cast<std::ptrdiff_t>(c) * outColumns;
             // Tested once per run of rows rather than once per value.
             if (table != nullptr) {
               for (std::size_t i = 0; i < count; ++i) {
                 target[static_cast<std::ptrdiff_t>(i) * outRows] =
                     static_cast<Out>(table[bins[i]]);
               }
             } else {
               for (std::size_t i = 0; i < count; ++i) {
                 target[static_cast<std::ptrdiff_t>(i) * outRows] = static_cast<Out>(bins[i]);
               }
             }
           });
}

// Returns the array written to: the caller's own `out` object when one is given, else a new array.
// The thresholds, bins and table may be of other numeric types and are converted, but `values`
// must already be float32.
py::array binBlockPy(const py::array& given, const py::sequence& thresholds,
                     const py::handle& missingBins, const py::handle& offsets,
                     const py::handle& table, const py::handle& out) {
  // values: float32, two-dimensional, read in place whatever its layout.
  if (!given.dtype().is(py::dtype::of<float>())) {
    // The dtype is compared by identity with NumPy's native float32, so a byte-swapped float32
    // array is refused as well.
    refuse("values must be a float32 array, got " + std::string(py::str(given.dtype())));
  }
  if (given.ndim() != 2) {
    refuse("values must be a 2D array (rows x columns), got " + std::to_string(given.ndim()) +
           " dimensions");
  }
  py::array values = given;
  std::ptrdiff_t valueRows = 0, valueColumns = 0;
  // Most layouts pass here and are read in place; only strides or addresses that do not fall on
  // whole elements cost a copy. `values` then owns that copy and keeps it alive until the writer
  // has finished.
  if (!elementStrides(values, valueRows, valueColumns)) {
    // An aligned C-ordered copy: array_t's own conversion keeps an unaligned buffer as it is.
    values =
        py::module_::import("numpy").attr("require")(given, "float32", py::make_tuple("C", "A"));
    if (!elementStrides(values, valueRows, valueColumns)) {
      refuse("values could not be copied into an aligned float32 array");
    }
  }
  const std::size_t n = static_cast<std::size_t>(values.shape(0));
  const std::size_t m = static_cast<std::size_t>(values.shape(1));

  if (py::len(thresholds) != m) {
    refuse("thresholds must hold one array per column of values (" + std::to_string(m) + "), got " +
           std::to_string(py::len(thresholds)));
  }
  const std::vector<std::uint64_t> missing = readBinNumbers(missingBins, m, "missing_bins");
  // Without offsets every column adds zero, so the bins come out unshifted.
  const std::vector<std::uint64_t> first =
      offsets.is_none() ? std::vector<std::uint64_t>(m, 0) : readBinNumbers(offsets, m, "offsets");
  std::vector<BlockColumn> columns;
  columns.reserve(m);
  std::uint64_t limit = 0;
  for (std::size_t c = 0; c < m; ++c) {
    const py::object item = thresholds[c];
    const py::array raw = py::array::ensure(item);
    // The kind is checked before the cast to double, which would otherwise accept booleans or
    // parse strings. An array of length zero is accepted and gives a column without thresholds.
    if (!raw || raw.ndim() != 1 ||
        (raw.dtype().kind() != 'f' && raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
      refuse("thresholds[" + std::to_string(c) + "] must be a 1D array of numbers");
    }
    const auto t = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
    const double* data = t.data();
    const std::size_t count = static_cast<std::size_t>(t.shape(0));
    for (std::size_t k = 0; k < count; ++k) {
      // NaN needs its own test because every comparison with it is false. Equal neighbours pass:
      // 1.0, 1.0, 2.0 is accepted, while 1.0, 0.5 is refused.
      if (std::isnan(data[k]) || (k > 0 && data[k] < data[k - 1])) {
        refuse("thresholds[" + std::to_string(c) + "] must be ascending and hold no NaN");
      }
    }
    // With both numbers bounded this way, their sum is at most 2**63 and cannot wrap in uint64, so
    // `limit` can be relied on below.
    if (missing[c] > (std::uint64_t(1) << 62) || first[c] > (std::uint64_t(1) << 62)) {
      refuse("missing_bins and offsets must be below 2**62");
    }
    columns.push_back(blockColumn(data, count, missing[c], first[c]));
    // The maximum over the columns lets one comparison cover the whole block. If the largest bin
    // plus offset is 7, limit is 8.
    limit = std::max(limit, columns.back().binLimit());
  }

  // tableArray is declared outside the branch because tableData points into it and is read by the
  // writer at the end.
  const double* tableData = nullptr;
  py::array_t<double> tableArray;
  if (!table.is_none()) {
    const py::array raw = py::array::ensure(table);
    if (!raw || raw.ndim() != 1 || raw.dtype().kind() != 'f') {
      refuse("table must be a 1D array of floats");
    }
    tableArray = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
    // This is the bounds check for table[bins[i]] in writeBins. With limit 8, a table of 8 entries
    // passes, while one of 7 is refused because bin 7 can occur.
    if (limit > static_cast<std::uint64_t>(tableArray.shape(0))) {
      refuse("table holds " + std::to_string(tableArray.shape(0)) +
             " entries, but a bin plus its offset can reach " + std::to_string(limit - 1));
    }
    tableData = tableArray.data();
  }

  py::array target;
  if (out.is_none()) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)};
    target = table.is_none() ? py::array(py::array_t<std::int64_t>(shape))
                             : py::array(py::array_t<double>(shape));
  } else {
    if (!py::isinstance<py::array>(out)) refuse("out must be a numpy array");
    // Borrowing keeps the caller's object itself, so the results land in its buffer without a
    // conversion.
    target = py::reinterpret_borrow<py::array>(out);
    if (target.ndim() != 2 || static_cast<std::size_t>(target.shape(0)) != n ||
        static_cast<std::size_t>(target.shape(1)) != m) {
      refuse("out must have the shape of values, (" + std::to_string(n) + ", " + std::to_string(m) +
             ")");
    }
    if (!target.writeable()) refuse("out must be writable");
    const py::module_ numpy = py::module_::import("numpy");
    // may_share_memory compares only the memory bounds by default, so it can also refuse views
    // that interleave without sharing an element. The test uses `given`, the caller's array, even
    // when `values` is now a copy.
    if (numpy.attr("may_share_memory")(target, given).cast<bool>()) {
      refuse("out must not share memory with values");
    }
  }
  std::ptrdiff_t outRows = 0, outColumns = 0;
  if (!elementStrides(target, outRows, outColumns)) {
    refuse("out must be aligned, with strides of whole elements");
  }
  const char kind = target.dtype().kind();
  const py::ssize_t size = target.itemsize();
  const float* valueData = static_cast<const float*>(values.data());
  void* outData = target.mutable_data();
  // Integer outputs must hold every bin that can come out.
  const auto fits = [&](std::uint64_t largest) {
    // fits is called for the integer dtypes only, so table values, which are floats, are never
    // truncated into an integer output.
    if (tableData != nullptr) refuse("out must be float64 when a table is given");
    // Without columns limit is 0 and limit - 1 would wrap, hence the first test. For uint8, limit
    // 256 passes because the largest bin is 255; limit 257 is refused.
    if (limit > 0 && limit - 1 > largest) {
      refuse("out of dtype " + std::string(py::str(target.dtype())) +
             " cannot hold the bins, which reach " + std::to_string(limit - 1));
    }
  };
  using Writer = void (*)(const float*, std::ptrdiff_t, std::ptrdiff_t, std::size_t,
                          const std::vector<BlockColumn>&, void*, std::ptrdiff_t, std::ptrdiff_t,
                          const double*);
  // The element type is known only at run time, so the pointer takes the output as void* and pick
  // fills in the function that casts it back.
  Writer writer = nullptr;
  const auto pick = [&](auto tag) {
    using Out = decltype(tag);
    // This lambda captures nothing, which is what lets it convert to a plain function pointer;
    // `Out` comes from the type of the tag, whose value is unused.
    writer = [](const float* v, std::ptrdiff_t vr, std::ptrdiff_t vc, std::size_t rows,
                const std::vector<BlockColumn>& cols, void* o, std::ptrdiff_t orr,
                std::ptrdiff_t oc, const double* t) {
      writeBins(v, vr, vc, rows, cols, static_cast<Out*>(o), orr, oc, t);
    };
  };
  if (kind == 'f' && size == 8) {
    pick(double{});
  } else if (kind == 'u' && size == 1) {
    fits(0xFF);
    pick(std::uint8_t{});
  } else if (kind == 'u' && size == 2) {
    fits(0xFFFF);
    pick(std::uint16_t{});
  } else if (kind == 'u' && size == 4) {
    fits(0xFFFFFFFFu);
    pick(std::uint32_t{});
  } else if ((kind == 'u' || kind == 'i') && size == 8) {
    // uint64 shares the int64 writer: bins up to the int64 maximum have the same bits in both
    // types, so that maximum is the bound for both.
    fits(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    pick(std::int64_t{});
  } else if (kind == 'i' && size == 4) {
    fits(static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    pick(std::int32_t{});
  } else {
    refuse("out must be of dtype uint8, uint16, uint32, int32, int64, uint64 or float64, got " +
           std::string(py::str(target.dtype())));
  }
  {
    // Every array is held by this frame; only the copies in `columns` and plain buffers are
    // read, so other threads run meanwhile.
    const py::gil_scoped_release released;
    writer(valueData, valueRows, valueColumns, n, columns, outData, outRows, outColumns, tableData);
  }
  return target;
}

}  // namespace

// The arguments defaulting to None arrive in binBlockPy as handles, which it tests with is_none
// before using them.
void bindModuleFunctions(py::module_& m) {
  m.def("_bin_block", &binBlockPy, py::arg("values"), py::arg("thresholds"),
        py::arg("missing_bins"), py::arg("offsets") = py::none(), py::arg("table") = py::none(),
        py::arg("out") = py::none(),
        "Private. Bins of a float32 block (rows x columns, any layout) by one ascending "
        "float64 threshold array per column: the number of thresholds strictly below a finite "
        "value, missing_bins[c] for NaN and infinities; offsets[c] added to each bin of column "
        "c. With table, table[bin] is written instead (float64). Written into out when given "
        "(its shape that of values), else into a new int64 (float64 with table) array; runs "
        "without the interpreter lock.");
  m.def(
      "_memory_headroom",
      []() -> py::object {
        const std::uint64_t bytes = availableMemoryBytes();
        // The largest uint64 marks an unknown amount; as None it cannot be mistaken for a real
        // size.
        if (bytes == std::numeric_limits<std::uint64_t>::max()) return py::none();
        return py::int_(bytes);
      },
      "Private. The bytes the system can still give this process, as the module's memory "
      "checks read them (MemAvailable lowered to the cgroup's headroom); None when unknown.");
}
