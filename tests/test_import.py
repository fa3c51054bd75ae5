import qel


def test_module_imports():
    assert qel.__name__ == "qel"
