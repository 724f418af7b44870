// torch as a benchmark peer through an embedded Python interpreter.

#include "bench/torch_peer.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <set>

namespace lumenta_bench {

namespace {

const char kPrelude[] = R"PY(
import torch
torch.set_num_threads(1)
torch.set_grad_enabled(False)
)PY";

// __main__ after the prelude, or null when torch cannot be imported.
PyObject* MainModule() {
  static PyObject* module = [] {
    Py_Initialize();
    if (PyRun_SimpleString(kPrelude) != 0) return static_cast<PyObject*>(nullptr);
    return PyImport_AddModule("__main__");
  }();
  return module;
}

}  // namespace

void RunTorchPeer(benchmark::State& state, const std::string& setup, const char* factory,
                  int num_args) {
  PyObject* module = MainModule();
  static std::set<std::string>* done = new std::set<std::string>;
  if (module != nullptr && done->insert(setup).second && PyRun_SimpleString(setup.c_str()) != 0) {
    module = nullptr;
  }
  PyObject* callable = nullptr;
  if (module != nullptr) {
    PyObject* args = PyTuple_New(num_args);
    for (int i = 0; i < num_args; ++i) {
      PyTuple_SET_ITEM(args, i, PyLong_FromLongLong(state.range(i)));
    }
    PyObject* function = PyObject_GetAttrString(module, factory);
    if (function != nullptr) callable = PyObject_CallObject(function, args);
    Py_XDECREF(function);
    Py_DECREF(args);
  }
  if (callable == nullptr) {
    PyErr_Print();
    state.SkipWithError("torch peer unavailable");
    return;
  }
  for (auto _ : state) {
    PyObject* result = PyObject_CallNoArgs(callable);
    Py_XDECREF(result);
  }
  Py_DECREF(callable);
}

}  // namespace lumenta_bench
