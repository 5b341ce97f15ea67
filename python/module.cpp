// The Python module, `import tidewarp`: an adapter from Python's objects and NumPy's
// arrays (through pybind11) onto the engine (engine/) and the shared parameter table
// (engine/param_table.h). This file is the host's side: what each argument may be, the
// arrays' shapes, dtypes and strides, the GIL and the exceptions; tidewarp/__init__.py
// re-exports it, with the type stubs beside it.
//   python_mapping.*         the mapping of the call's values: controls, time, frame rate,
//                            downsample, as the engine's records and OffsetInfo
//   python_mapping_pixels.h  NumPy's grey to RGBA channels against the engine's four,
//                            straight or premultiplied
//   render.*                 the render of one array on the engine's row kernels, on
//                            oneTBB's threads
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "effect_identity.h"
#include "errors.h"
#include "param_table.h"
#include "python_mapping.h"
#include "render.h"
#include "thread_limit.h"

namespace py = pybind11;

namespace {

using python_mapping::Number;
using python_mapping::Ratio;

// The longest side the engine renders: its edge mapping is exact below 2^30.
constexpr int64_t kMaxSide = (int64_t{1} << 30) - 1;

// ---- 1. Identity ----
// The module's name, version and documentation; the effect's identity is the host
// plug-in's (host/effect_identity.h).

constexpr const char* kShiftDoc =
    R"(shift(pixels, *, distance=None, direction=None, speed=None, tiling=None, offset=None, time=None, frame=None, fps=None, downsample=None, premultiplied=False, threads=0, out=None)

Moves an image by a distance in a direction, as the QZ Tidewarp effect renders it, and
returns the result (a new C-contiguous array, or `out`).

pixels         NumPy array (H, W) grey or (H, W, C): C = 1 grey, 2 grey + alpha, 3 RGB,
               4 RGBA; dtype uint8, uint16 (0 to 65535) or float32; any strides. An array
               without alpha is opaque, and its result shows the moved image over black.
distance       pixels at full resolution (None: the effect's default, 0)
direction      degrees clockwise from the top: 0 moves the image up, 90 right (default 90)
speed          pixels per second that add to the distance over time (default 0)
tiling         the edge mode: 'off', 'repeat', 'mirror' or 'slide' in any case, or its
               number 1 to 4 (default 'repeat'); tidewarp.TILING lists them
offset         (x, y) pixels, x right and y down, in place of distance and direction
time           seconds (a number or a fractions.Fraction), or
frame, fps     frame N at F frames a second, as `tidewarp render --frame N --fps F`: fps a
               number (23.976, 29.97, 59.94 are 24000/1001, 30000/1001, 60000/1001), a
               Fraction or a string such as "30000/1001"; default 24
downsample     the render resolution as a fraction of full size: (num, den), a Fraction,
               "1/2", or one per axis ((1, 2) is one half; ("1/2", "1/4") per axis)
premultiplied  the colour is premultiplied by alpha: undone, rendered and redone
threads        0 every core, 1 the calling thread only, N that many
out            an array of pixels' shape and dtype to write into, apart from pixels

A NaN distance or speed moves nothing on that axis, as the effect does. Values the effect
does not take raise ValueError, worded as the tool's messages; other dtypes TypeError.
The GIL is released while the pixels render.)";

// ---- 2. Parameters from the table ----

py::list Parameters() {
  py::list list;
  const auto slider = [&](const params::FloatSlider& s, const char* keyword, const char* unit) {
    py::dict d;
    d["name"] = s.name;
    d["keyword"] = keyword;
    d["unit"] = unit;
    d["default"] = static_cast<double>(s.dephault);
    d["range"] = py::make_tuple(static_cast<double>(s.valid_min), static_cast<double>(s.valid_max));
    list.append(d);
  };
  slider(params::kDistance, "distance", "px");
  py::dict direction;
  direction["name"] = params::kDirection.name;
  direction["keyword"] = "direction";
  direction["unit"] = "degrees";
  direction["default"] = static_cast<double>(params::kDirection.dephault_degrees);
  direction["range"] = py::make_tuple(std::numeric_limits<int32_t>::min() / 65536.0,
                                      std::numeric_limits<int32_t>::max() / 65536.0);
  list.append(direction);
  slider(params::kSpeed, "speed", "px/s");
  py::dict tiling;
  tiling["name"] = params::kTiling.name;
  tiling["keyword"] = "tiling";
  tiling["unit"] = py::none();
  py::tuple names = py::module_::import("tidewarp._tidewarp").attr("TILING");
  tiling["default"] = names[static_cast<size_t>(params::kTiling.dephault - 1)];
  tiling["range"] = names;
  list.append(tiling);
  return list;
}

py::tuple TilingNames() {
  py::list names;
  const std::string choices = params::kTiling.choices;
  size_t start = 0;
  while (true) {
    const size_t bar = choices.find('|', start);
    names.append(choices.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return py::tuple(names);
}

// ---- 3. Instance life ----
// None: a call is a render, and nothing outlives it; the module keeps no state, so any
// number of threads may call shift() at once.

// ---- 4. Host values through the mapping ----
// What Python passes, each argument's accepted kinds, into python_mapping's plain values;
// NumPy's arrays as the views the render reads.

std::string TypeName(py::handle o) {
  return py::str(py::type::handle_of(o).attr("__name__"));
}

[[noreturn]] void WrongType(const char* keyword, const char* wanted, py::handle o) {
  throw py::type_error(std::string(keyword) + ": " + wanted + ", not " + TypeName(o));
}

bool IsBool(py::handle o) {
  return PyBool_Check(o.ptr()) || py::isinstance(o, py::module_::import("numpy").attr("bool_"));
}

bool IsInteger(py::handle o) {
  return !IsBool(o) && PyIndex_Check(o.ptr());
}

double Real(const char* keyword, py::handle o) {
  if (IsBool(o) || py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) ||
      !PyNumber_Check(o.ptr())) {
    WrongType(keyword, "a number", o);
  }
  PyObject* f = PyNumber_Float(o.ptr());
  if (f == nullptr) throw py::error_already_set();
  const double v = PyFloat_AsDouble(f);
  Py_DECREF(f);
  return v;
}

std::optional<double> OptionalReal(const char* keyword, py::handle o) {
  if (o.is_none()) return std::nullopt;
  return Real(keyword, o);
}

// An int that fits int64, or nothing.
std::optional<int64_t> Int64(py::handle o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(
      py::int_(py::reinterpret_borrow<py::object>(o)).ptr(), &overflow);
  if (overflow != 0) return std::nullopt;
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<int64_t>(v);
}

// A number that may be exact: an int, a fractions.Fraction (any numbers.Rational), or a
// string "30000/1001" or "29.97"; floats and other reals as they are.
Number NumberOf(const char* keyword, py::handle o) {
  py::object fractions = py::module_::import("fractions");
  py::object numbers = py::module_::import("numbers");
  py::object value = py::reinterpret_borrow<py::object>(o);
  if (py::isinstance<py::str>(o)) {
    const std::string text = o.cast<std::string>();
    try {
      if (text.find('/') != std::string::npos) {
        value = fractions.attr("Fraction")(text);
      } else {
        PyObject* f = PyFloat_FromString(o.ptr());
        if (f == nullptr) throw py::error_already_set();
        value = py::reinterpret_steal<py::object>(f);
      }
    } catch (const py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_ZeroDivisionError)) throw;
      throw tidewarp::UsageError(std::string(keyword) + ": '" + text +
                                 "' is not a number or a fraction such as 30000/1001");
    }
  }
  if (IsBool(value)) WrongType(keyword, "a number or a fraction", value);
  Number n;
  if (py::isinstance(value, numbers.attr("Rational"))) {
    const auto num = Int64(value.attr("numerator"));
    const auto den = Int64(value.attr("denominator"));
    if (num && den) n.exact = Ratio{*num, *den};
  } else if (!PyNumber_Check(value.ptr())) {
    WrongType(keyword, "a number or a fraction", value);
  }
  n.value = Real(keyword, value);
  return n;
}

python_mapping::Call CallOf(py::handle distance, py::handle direction, py::handle speed,
                            py::handle tiling, py::handle offset, py::handle time, py::handle frame,
                            py::handle fps, py::handle downsample) {
  python_mapping::Call call;
  call.distance = OptionalReal("distance", distance);
  call.direction = OptionalReal("direction", direction);
  call.speed = OptionalReal("speed", speed);
  if (py::isinstance<py::str>(tiling)) {
    call.tiling_name = tiling.cast<std::string>();
  } else if (IsInteger(tiling)) {
    const auto mode = Int64(tiling);
    call.tiling_mode = mode ? *mode : std::numeric_limits<int64_t>::max();
  } else if (!tiling.is_none()) {
    WrongType("tiling", "a mode's name such as 'repeat' or its number", tiling);
  }
  if (!offset.is_none()) {
    if (py::isinstance<py::str>(offset) || !PySequence_Check(offset.ptr()) ||
        py::len(offset) != 2) {
      WrongType("offset", "a pair (x, y) of pixels", offset);
    }
    py::sequence xy = py::reinterpret_borrow<py::sequence>(offset);
    call.offset = std::make_pair(Real("offset", xy[0]), Real("offset", xy[1]));
  }
  if (!time.is_none()) call.time = NumberOf("time", time);
  if (!frame.is_none()) {
    if (!IsInteger(frame)) WrongType("frame", "a whole number", frame);
    const auto n = Int64(frame);
    call.frame = n ? *n : std::numeric_limits<int64_t>::max();
  }
  if (!fps.is_none()) call.fps = NumberOf("fps", fps);
  if (!downsample.is_none()) {
    const bool pair = !py::isinstance<py::str>(downsample) && PySequence_Check(downsample.ptr());
    if (pair && py::len(downsample) != 2) {
      WrongType("downsample", "(num, den), a fraction, or a fraction per axis", downsample);
    }
    if (pair) {
      py::sequence two = py::reinterpret_borrow<py::sequence>(downsample);
      if (IsInteger(two[0]) && IsInteger(two[1])) {
        // (num, den): one fraction for both axes.
        const Number n = NumberOf(
            "downsample", py::module_::import("fractions").attr("Fraction")(two[0], two[1]));
        call.downsample = std::make_pair(n, n);
      } else {
        call.downsample =
            std::make_pair(NumberOf("downsample", two[0]), NumberOf("downsample", two[1]));
      }
    } else {
      const Number n = NumberOf("downsample", downsample);
      call.downsample = std::make_pair(n, n);
    }
  }
  return call;
}

python_render::View ViewOf(const py::array& a) {
  python_render::View v;
  v.data = static_cast<char*>(const_cast<void*>(a.data()));
  v.height = a.shape(0);
  v.width = a.shape(1);
  v.channels = a.ndim() == 3 ? a.shape(2) : 1;
  v.row_step = a.strides(0);
  v.pixel_step = a.strides(1);
  v.channel_step = a.ndim() == 3 ? a.strides(2) : 0;
  return v;
}

// The first and one past the last byte an array's elements occupy.
std::pair<const char*, const char*> Extent(const py::array& a) {
  const char* low = static_cast<const char*>(a.data());
  const char* high = low;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    const py::ssize_t step = a.strides(d) * (a.shape(d) - 1);
    (step < 0 ? low : high) += step;
  }
  return {low, high + a.itemsize()};
}

std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    text += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
  }
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// ---- 5. Render ----

py::array Shift(py::object pixels, py::object distance, py::object direction, py::object speed,
                py::object tiling, py::object offset, py::object time, py::object frame,
                py::object fps, py::object downsample, py::object premultiplied, py::object threads,
                py::object out) {
  if (!py::isinstance<py::array>(pixels)) WrongType("pixels", "a NumPy array", pixels);
  py::array in = py::reinterpret_borrow<py::array>(pixels);
  python_render::Job job;
  if (py::array_t<uint8_t>::check_(in)) {
    job.depth = python_render::Depth::k8;
  } else if (py::array_t<uint16_t>::check_(in)) {
    job.depth = python_render::Depth::k16;
  } else if (py::array_t<float>::check_(in)) {
    job.depth = python_render::Depth::kFloat;
  } else {
    throw py::type_error("pixels: dtype " + std::string(py::str(in.dtype())) +
                         " is not one of uint8, uint16 and float32 (native byte order); "
                         "convert the array first, for example with astype(numpy.float32)");
  }
  if (in.ndim() < 2 || in.ndim() > 3 || (in.ndim() == 3 && (in.shape(2) < 1 || in.shape(2) > 4))) {
    throw tidewarp::UsageError("pixels: shape " + ShapeText(in) +
                               " is not (H, W) or (H, W, C) with C from 1 (grey) to 4 (RGBA)");
  }
  if (in.shape(0) > kMaxSide || in.shape(1) > kMaxSide) {
    throw tidewarp::UsageError("pixels: shape " + ShapeText(in) +
                               " is beyond the engine's layer, at most 1073741823 pixels a side");
  }

  const python_mapping::Call call =
      CallOf(distance, direction, speed, tiling, offset, time, frame, fps, downsample);
  python_mapping::EngineRecords records;
  python_mapping::MakeEngineRecords(call, records);
  job.premultiplied = PyObject_IsTrue(premultiplied.ptr()) == 1;
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!IsInteger(threads)) WrongType("threads", "a whole number", threads);
  const auto thread_count = Int64(threads);
  const int threads_value = thread_count && *thread_count >= std::numeric_limits<int>::min() &&
                                    *thread_count <= std::numeric_limits<int>::max()
                                ? static_cast<int>(*thread_count)
                                : -1;
  tidewarp::CheckThreads(threads_value, "threads");
  job.threads = threads_value;

  py::array result;
  if (out.is_none()) {
    result = py::array(in.dtype(), std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
  } else {
    if (!py::isinstance<py::array>(out)) WrongType("out", "a NumPy array", out);
    result = py::reinterpret_borrow<py::array>(out);
    if (!result.dtype().is(in.dtype()) && !result.dtype().equal(in.dtype())) {
      throw py::type_error("out: dtype " + std::string(py::str(result.dtype())) +
                           " is not the dtype of pixels, " + std::string(py::str(in.dtype())));
    }
    if (result.ndim() != in.ndim() ||
        !std::equal(in.shape(), in.shape() + in.ndim(), result.shape())) {
      throw tidewarp::UsageError("out: shape " + ShapeText(result) +
                                 " is not the shape of pixels, " + ShapeText(in));
    }
    if (!result.writeable()) throw tidewarp::UsageError("out: the array is read-only");
    if (in.size() > 0) {
      const auto a = Extent(in);
      const auto b = Extent(result);
      if (a.first < b.second && b.first < a.second) {
        throw tidewarp::UsageError(
            "out: the array shares memory with pixels; give one apart from it (out=None makes "
            "one)");
      }
    }
  }
  if (in.size() == 0) return result;

  job.in = ViewOf(in);
  job.out = ViewOf(result);
  job.info = python_mapping::OffsetFor(records, static_cast<int32_t>(in.shape(1)),
                                       static_cast<int32_t>(in.shape(0)));
  {
    // The arrays stay referenced here; the render touches no Python object.
    py::gil_scoped_release released;
    python_render::Render(job);
  }
  return result;
}

// ---- 6. Entry points ----

}  // namespace

PYBIND11_MODULE(_tidewarp, m) {
  m.doc() = std::string("The ") + kEffectIdentity.display_name + " effect on NumPy arrays.";
  // The docstrings begin with the signature as a script writes it.
  py::options options;
  options.disable_function_signatures();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const tidewarp::UsageError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.attr("TILING") = TilingNames();
  m.attr("__version__") = TIDEWARP_VERSION;
  m.def("shift", &Shift, kShiftDoc, py::arg("pixels"), py::kw_only(),
        py::arg("distance") = py::none(), py::arg("direction") = py::none(),
        py::arg("speed") = py::none(), py::arg("tiling") = py::none(),
        py::arg("offset") = py::none(), py::arg("time") = py::none(), py::arg("frame") = py::none(),
        py::arg("fps") = py::none(), py::arg("downsample") = py::none(),
        py::arg("premultiplied") = false, py::arg("threads") = 0, py::arg("out") = py::none());
  m.def("parameters", &Parameters,
        "parameters() -> list of dict\n\nThe effect's controls: for each its name, the "
        "keyword of shift() that sets it, its unit, its default and its range (for Tiling "
        "the mode names).");
}
