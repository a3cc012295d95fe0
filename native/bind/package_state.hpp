#pragma once
// The package's modules and classes as they were loaded, to tell what a caller has replaced since
// (a pool's fork-server or spawned workers import the package afresh and would not see it).
//
// What is compared. When the first load of one of kelvane's extension modules has run, that
// module is recorded, and with it every one of the package's Python modules then fully loaded:
// the module's attributes and, for each class the module defines (its __module__ is the
// module), the attributes of the class's own dictionary. An attribute is replaced when it is
// rebound to another object (a caller's function, a subclass, another number) or deleted, and,
// on a class, when one the class did not have is added (an override of a method it inherited);
// not when it is rebound to an equal plain value (a number, a text, a tuple of them). A module
// executed again (importlib.reload of one of the package's Python modules) is as a worker would
// import it: it is recorded anew when that is seen.
//
// What is left out, as no collaborator: names that begin and end with two underscores (the
// interpreter's and the validation library's bookkeeping), submodules, loggers (a caller
// routing the package's log to a logger of its own changes no result), and the package's
// private support modules (kelvane._*: the checked mode, typing aliases).
//
// What the rule cannot see: a value changed in place (an item of a module's dict or list, an
// attribute set on an object the module holds), a module of the package first imported after
// the last extension module's first load, and the classes nested in a recorded class or held
// by a module that does not define them.
#include <Python.h>

#include <string>
#include <vector>

namespace kv::bind {

// Records `module` (an extension module whose first load has just run) and the package's Python
// modules loaded by now that are not recorded yet. Returns -1 with the error set on failure.
int remember_as_loaded(PyObject* module);

// "module.name" or "module.Class.name" of each recorded attribute replaced since its load, in
// the order of the records.
std::vector<std::string> replaced_since_load();

}  // namespace kv::bind
