"""python tests/fuzz [options] (or python -m fuzz from tests/): see fuzz.runner."""
import os
import sys

if not __package__:  # run as a folder: import the package from the folder that holds it
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [os.path.dirname(here)] + [p for p in sys.path if os.path.abspath(p or ".") != here]

from fuzz.runner import main  # noqa: E402

sys.exit(main())
