# The type stubs of the compiled part against the module they describe, found
# beside it (in build/python or in an installed package): a function added to
# or renamed in the extension must be added to or renamed in the stubs too.

import ast
import pathlib
import re

from nlayered import _core

PACKAGE = pathlib.Path(_core.__file__).parent


def module_parameters(function):
    # pybind11 puts the signature, with the py::arg names, on the first line
    # of the docstring.
    first = function.__doc__.splitlines()[0]
    match = re.fullmatch(rf"{function.__name__}\((.*)\) -> .*", first)
    assert match, f"{function.__name__}: no signature in {first!r}"
    return re.findall(r"(?:^|, )(\w+): ", match.group(1))


def test_the_stubs_declare_the_module_as_it_is():
    tree = ast.parse((PACKAGE / "_core.pyi").read_text())
    functions = {node.name: [argument.arg for argument in node.args.args]
                 for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: [ast.unparse(base) for base in node.bases]
               for node in tree.body if isinstance(node, ast.ClassDef)}
    # Underscored names are hooks for the project's own tools, not the package's.
    public = {name for name in dir(_core) if not name.startswith("_")}
    assert sorted(functions.keys() | classes.keys()) == sorted(public)
    for name, parameters in functions.items():
        assert parameters == module_parameters(getattr(_core, name)), name
    assert classes["RunError"] == ["RuntimeError"] and _core.RunError.__bases__ == (RuntimeError,)
    assert (PACKAGE / "py.typed").is_file()
