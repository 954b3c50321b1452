"""A programmer's first day with the blog server through a client that
openapi-python-client made from its OpenAPI document: the script must pass
`mypy --strict` and every step must answer as the document says.

    python3 day_one.py BASE_URL   (the generated package `blog_client` on PYTHONPATH)
"""

import datetime
import sys
from uuid import UUID

from blog_client import Client
from blog_client.api.post import create_post, delete_post, get_post, list_post, replace_post
from blog_client.api.user import create_user, get_user
from blog_client.models import BrintdbError, ListPostOrder, ListPostSort, Post, User
from blog_client.types import UNSET


def expect_error(answer: object, text: str) -> None:
    assert isinstance(answer, BrintdbError), answer
    assert text in answer.error, answer.error


def main(base_url: str) -> None:
    client = Client(base_url=base_url, raise_on_unexpected_status=True)

    made = create_user.sync(client=client, body=User(username="ann", email="ann@example.com", password_hash="h"))
    assert made is not None and not isinstance(made, BrintdbError), made
    author: UUID = made.id
    user = get_user.sync(author, client=client)
    assert isinstance(user, User) and user.username == "ann", user

    ids: list[UUID] = []
    for title, published in [("b", True), ("a", True), ("c", False)]:
        post = create_post.sync(
            client=client,
            body=Post(author=author, content=f"about {title}", published=published, slug=f"s-{title}", title=title),
        )
        assert post is not None and not isinstance(post, BrintdbError), post
        ids.append(post.id)

    page = list_post.sync(client=client, published=True, sort=ListPostSort.TITLE, order=ListPostOrder.DESC, limit=10)
    assert page is not None and not isinstance(page, BrintdbError), page
    assert [row.title for row in page.data] == ["b", "a"], page
    assert (page.total, page.limit, page.offset) == (2, 10, 0), page
    counted = list_post.sync(client=client, published=True, limit=0)
    assert counted is not None and not isinstance(counted, BrintdbError), counted
    assert (counted.data, counted.total, counted.limit) == ([], 2, 0), counted

    stored = get_post.sync(ids[0], client=client)
    assert isinstance(stored, Post), stored
    created_at = stored.created_at
    assert isinstance(created_at, datetime.datetime)
    # A replace sends back what it read, the server-filled fields left out.
    stored.title = "b2"
    stored.created_at = UNSET
    stored.updated_at = UNSET
    replaced = replace_post.sync(ids[0], client=client, body=stored)
    assert replaced is not None and not isinstance(replaced, BrintdbError) and replaced.id == ids[0], replaced
    again = get_post.sync(ids[0], client=client)
    assert isinstance(again, Post) and again.title == "b2" and again.created_at == created_at, again

    gone = delete_post.sync_detailed(ids[2], client=client)
    assert (gone.status_code, gone.content) == (204, b""), gone
    expect_error(get_post.sync(ids[2], client=client), "not found")
    expect_error(delete_post.sync(ids[2], client=client), "not found")

    # The refusals arrive as the document's error body.
    clash = create_user.sync(client=client, body=User(username="ann", email="other@example.com", password_hash="h"))
    expect_error(clash, "unique")
    invalid = create_user.sync(client=client, body=User(username="bob", email="not an email", password_hash="h"))
    expect_error(invalid, "email")
    expect_error(list_post.sync(client=client, limit=-1), "limit must be a non-negative integer")
    expect_error(list_post.sync(client=client, as_of=-1), "as_of must be a non-negative integer watermark")


if __name__ == "__main__":
    main(sys.argv[1])
    print("day one: every step answered as the document says")
