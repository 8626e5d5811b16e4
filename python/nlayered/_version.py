# The package's version: nlayered.__version__, and the version that
# pyproject.toml gives the built package (its one place).
__version__ = "0.1.0"
