import os

import pytest


@pytest.fixture
def data_dir(tmp_path):
    path = tmp_path / "data"
    path.mkdir()
    return str(path)


@pytest.fixture
def project():
    return os.environ["PYBIND_PROJECT"]
