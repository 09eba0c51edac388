#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

namespace py = pybind11;

// `self` of a tree method. Loaded only from instances of Tree's Python class (or a subclass):
// anything else, also the other tree kind passed to an unbound method, does not match and
// pybind11 raises its "incompatible function arguments" TypeError. Signatures show the class.
template <typename Tree>
struct TreeSelf {
  py::handle object;
};

namespace pybind11 {
namespace detail {
template <typename Tree>
struct type_caster<TreeSelf<Tree>> {
  PYBIND11_TYPE_CASTER(TreeSelf<Tree>, make_caster<Tree>::name);
  bool load(handle src, bool) {
    const type_info* info = get_type_info(typeid(Tree));
    if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return false;
    value.object = src;
    return true;
  }
};
}  // namespace detail
}  // namespace pybind11

// pybind11 lets Python make an instance without running its constructor (cls.__new__(cls),
// or an instance whose __setstate__ failed) and would hand a method raw, unconstructed memory
// for it. Every method takes `self` as a TreeSelf and gets the tree through this check.
template <typename Tree>
Tree& constructedTree(TreeSelf<Tree> self, const char* className) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self.object.ptr());
  const py::detail::value_and_holder v_h =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(Tree)), false);
  if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
    throw py::type_error(std::string("this ") + className +
                         " was never initialised: create trees with the constructor, "
                         "from_sklearn or pickle.loads");
  }
  return *v_h.value_ptr<Tree>();
}

// Binds f(tree, args...) as a method whose self is checked by constructedTree.
template <typename Tree, typename TreeRef, typename R, typename... Args>
auto onTree(const char* className, R (*f)(TreeRef, Args...)) {
  return [className, f](TreeSelf<Tree> self, Args... args) -> R {
    return f(constructedTree<Tree>(self, className), std::forward<Args>(args)...);
  };
}

template <typename Tree, typename F, typename R, typename TreeRef, typename... Args>
auto onTreeLambda(const char* className, F f, R (F::*)(TreeRef, Args...) const) {
  return [className, f](TreeSelf<Tree> self, Args... args) -> R {
    return f(constructedTree<Tree>(self, className), std::forward<Args>(args)...);
  };
}

template <typename Tree, typename F>
auto onTree(const char* className, F f) {
  return onTreeLambda<Tree>(className, f, &F::operator());
}
