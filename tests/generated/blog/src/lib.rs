//! Record builders and the per-model APIs that the blog tests share.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_support::{ModelApi, model_api};

/// An instant at the millisecond precision the schema's timestamps keep.
pub fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

pub fn user(name: &str) -> User {
    User {
        id: Uuid::nil(),
        username: name.into(),
        email: format!("{name}@example.com"),
        password_hash: "x".into(),
        role: Role::Reader,
        location: None,
        created_at: at(1),
        posts: (),
        comments: (),
    }
}

pub fn post(author: Uuid, slug: &str) -> Post {
    Post {
        id: Uuid::nil(),
        title: format!("On {slug}"),
        slug: slug.into(),
        content: "Some words.".into(),
        published: false,
        published_at: None,
        views: 0,
        created_at: at(2),
        updated_at: at(3),
        author,
        tags: (),
        comments: (),
    }
}

pub fn tag(name: &str) -> Tag {
    Tag { id: Uuid::nil(), name: name.into(), posts: () }
}

pub fn comment(post: Uuid, author: Option<Uuid>, body: &str) -> Comment {
    Comment { id: Uuid::nil(), body: body.into(), created_at: at(4), post, author }
}

pub type Api<R> = ModelApi<Database, Uuid, R, ValidationError>;

pub const USER: Api<User> = model_api!(Database, User, user, create_user, update_user, delete_user);

pub const POST: Api<Post> = model_api!(Database, Post, post, create_post, update_post, delete_post);

pub const TAG: Api<Tag> = model_api!(Database, Tag, tag, create_tag, update_tag, delete_tag);

pub const COMMENT: Api<Comment> =
    model_api!(Database, Comment, comment, create_comment, update_comment, delete_comment);
