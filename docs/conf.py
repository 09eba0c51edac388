"""Sphinx configuration of the documentation site (scripts/docs.sh builds it into build/docs)."""

import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# The scikit-learn layer from these sources; the compiled modules (Discretizers, QuenfordTrees,
# Pellworth) from the environment, where scripts/setup.sh built them.
sys.path.insert(0, os.path.join(ROOT, "python"))

project = "Discretizers"
author = "The Discretizers developers"
copyright = "the Discretizers developers"
release = version = "0.1.0"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
]

templates_path = ["_templates"]
exclude_patterns = ["_build", "examples/README.txt", "auto_examples/*.ipynb"]
source_suffix = {".rst": "restructuredtext"}
root_doc = "index"
default_role = "literal"  # `name` in a docstring is code, as in scikit-learn's
nitpicky = False
# The site builds offline: no intersphinx, no inventories fetched.
suppress_warnings = []

# API reference: autosummary writes one page per class; autodoc imports the objects. The three
# compiled modules are documented from the installed extension modules themselves: pybind11
# writes each function's signature as the first line of its docstring, which autodoc reads
# (autodoc_docstring_signature), so the pages show the signatures the modules really accept.
# Sphinx would otherwise read a native module's .pyi stub in its place; the stubs are for type
# checkers (their annotations name classes before they are defined) and the module is the truth.
os.environ["SPHINX_AUTODOC_IGNORE_NATIVE_MODULE_TYPE_STUBS"] = "1"
autosummary_generate = True
autosummary_imported_members = False
autodoc_default_options = {"members": True}
autodoc_docstring_signature = True
autodoc_typehints = "none"

numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
numpydoc_attributes_as_param_list = True
# A public object of the scikit-learn layer without its docstring, a parameter left
# undocumented, a missing Returns, See Also or Examples section fails the build (-W).
numpydoc_validation_checks = {"GL08", "PR01", "PR02", "PR07", "RT01", "SA01", "EX01"}
numpydoc_validation_exclude = {
    r"^Discretizers\.",
    r"^QuenfordTrees\.",
    r"^Pellworth\.",
    r"\.set_\w+_request$",  # written by scikit-learn's metadata routing
    r"\.set_output$",
    r"\.set_params$",
    r"\.get_params$",
    r"\.get_metadata_routing$",
    r"\.score$",
}

sphinx_gallery_conf = {
    "examples_dirs": "examples",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
    "plot_gallery": "True",
    "abort_on_example_error": True,
    "within_subsection_order": "FileNameSortKey",
    "reference_url": {},
    "show_memory": False,
    "image_scrapers": ("matplotlib",),
}

html_theme = "pydata_sphinx_theme"
html_title = "Discretizers"
html_static_path = ["_static"]
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": [],
}
html_show_sourcelink = False
html_copy_source = False


_TRAILING_UNDERSCORE = re.compile(r"(?<![\w\\])([A-Za-z]\w*)_(?![\w`])")


def _plain_docstring_names(app, what, name, obj, options, lines):
    """reST reads a bare word ending in "_" (`classes_`, `estimator_`) as a link target: such
    words outside backquotes get their underscore escaped, and a parameter's type continued
    on a second line is joined to the first (numpydoc reads one line). Examples are left as
    they are: doctests read them."""
    out, in_examples = [], False
    for line in lines:
        stripped = line.strip()
        if stripped and set(stripped) == {"-"} and out:
            in_examples = out[-1].strip() == "Examples"
        if in_examples:
            out.append(line)
            continue
        if out and out[-1].rstrip().endswith(",") and re.match(r"^\s*[\w, *]+ : ", out[-1]):
            if line.startswith(" " * (len(out[-1]) - len(out[-1].lstrip()) + 1)):
                out[-1] = out[-1].rstrip() + " " + stripped
                continue
        parts = line.split("`")
        parts[::2] = [_TRAILING_UNDERSCORE.sub(r"\1\\_", p) for p in parts[::2]]
        out.append("`".join(parts))
    lines[:] = out


def setup(app):
    # Before numpydoc (priority 500) parses the sections.
    app.connect("autodoc-process-docstring", _plain_docstring_names, priority=400)
