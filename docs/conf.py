# The documentation site: the README and docs/ as HTML, with the nmorph
# module's reference from its docstrings. Built by scripts/docs.sh (Debian's
# python3-sphinx and python3-myst-parser) from the repository's root, so
# that the README's links into docs/ resolve as they do on a forge.
project = "Neuron morphology tools"
extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
root_doc = "docs/index"
include_patterns = ["README.md", "CHANGELOG.md", "docs/*.md", "docs/*.png", "docs/*.svg"]
# Headings as link targets, as the README and the pages link to them.
myst_heading_anchors = 3
# "```text" blocks are usage lines, not code to highlight.
highlight_language = "none"
html_theme = "alabaster"
html_title = project
autodoc_member_order = "bysource"
# Wide enough for the usage lines and commands without scrolling.
html_theme_options = {"page_width": "1240px", "sidebar_width": "240px"}
