# The todo template: getters of every kind its two models use, and the
# owner's child list.
from brintdb import BrintDb


def test_todo_getters_and_owner_list(data_dir):
    db = BrintDb.open(data_dir)
    owner = db.create_user({"email": "ada@example.com", "name": "Ada", "todos": None})
    tid = db.create_todo({"title": "write", "description": None, "completed": False, "due_date": None,
                          "owner": owner})
    todo = db.get_todo(tid)
    assert (todo.title, todo.description, todo.completed, todo.due_date, todo.owner) == \
        ("write", None, False, None, owner)
    assert isinstance(todo.created_at, str) and isinstance(todo.updated_at, str)
    db.update_todo(tid, {"title": "write", "description": "docs", "completed": True,
                         "due_date": "2027-01-01T00:00:00Z", "owner": owner})
    todo = db.get_todo(tid)
    assert (todo.description, todo.completed, todo.due_date) == ("docs", True, "2027-01-01T00:00:00Z")
    assert [t.id for t in db.user_todos(owner)] == [tid]
    assert db.todo_owner(tid).name == "Ada"
    assert db.get_user(owner).email == "ada@example.com"
