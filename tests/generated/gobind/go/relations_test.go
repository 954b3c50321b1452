package gobindtest

import (
	"sort"
	"testing"

	"brintdb"
)

func titles(posts []brintdb.Post) []string {
	out := make([]string, 0, len(posts))
	for _, p := range posts {
		out = append(out, p.Title)
	}
	sort.Strings(out)
	return out
}

func equal(a, b []string) bool {
	if len(a) != len(b) {
		return false
	}
	for i := range a {
		if a[i] != b[i] {
			return false
		}
	}
	return true
}

func TestRelations(t *testing.T) {
	db := open(t)
	ada := must(db.InsertUser(user("ada", 36)))
	bob := must(db.InsertUser(user("bob", 41)))
	first := must(db.InsertPost(brintdb.Post{Title: "first", Author: ada, Editor: &bob}))
	second := must(db.InsertPost(brintdb.Post{Title: "second", Author: ada}))
	if _, err := db.InsertPost(brintdb.Post{Title: "third", Author: bob, Editor: &bob}); err != nil {
		t.Fatal(err)
	}
	for _, tag := range []string{"go", "rust"} {
		if _, err := db.InsertTag(brintdb.Tag{Id: tag, Label: "#" + tag}); err != nil {
			t.Fatal(err)
		}
	}

	// Resolvers: the referenced row, nil for an empty optional reference or an absent source.
	if u := must(db.PostAuthor(first)); u == nil || u.Name != "ada" {
		t.Fatalf("author: %#v", u)
	}
	if u := must(db.PostEditor(first)); u == nil || u.Name != "bob" {
		t.Fatalf("editor: %#v", u)
	}
	if u := must(db.PostEditor(second)); u != nil {
		t.Fatalf("editor of an unedited post: %#v", u)
	}
	if u := must(db.PostAuthor(999_999)); u != nil {
		t.Fatalf("author of an absent post: %#v", u)
	}

	// Two back-references under one list give one `_by_` lookup each.
	lists := []struct {
		what string
		got  []brintdb.Post
		want []string
	}{
		{"ada's posts", must(db.UserPostsByAuthor(ada)), []string{"first", "second"}},
		{"bob's posts", must(db.UserPostsByAuthor(bob)), []string{"third"}},
		{"edited by bob", must(db.UserPostsByEditor(bob)), []string{"first", "third"}},
		{"edited by ada", must(db.UserPostsByEditor(ada)), []string{}},
	}
	for _, l := range lists {
		if !equal(titles(l.got), l.want) {
			t.Errorf("%s: %v, want %v", l.what, titles(l.got), l.want)
		}
	}

	for _, tag := range []string{"go", "rust"} {
		if err := db.LinkPostTag(first, tag); err != nil {
			t.Fatal(err)
		}
	}
	if err := db.LinkPostTag(second, "go"); err != nil {
		t.Fatal(err)
	}
	snap := must(db.Snapshot())
	defer snap.Free()
	if !must(db.UnlinkPostTag(first, "rust")) {
		t.Fatal("unlink of an existing link reported false")
	}
	if must(db.UnlinkPostTag(first, "rust")) {
		t.Fatal("unlink of a missing link reported true")
	}

	if tags := must(db.PostTags(first)); len(tags) != 1 || tags[0].Id != "go" {
		t.Fatalf("tags of first: %#v", tags)
	}
	if tags := must(db.PostTagsAt(snap, first)); len(tags) != 2 {
		t.Fatalf("tags of first at the snapshot: %#v", tags)
	}
	if posts := titles(must(db.TagPosts("go"))); !equal(posts, []string{"first", "second"}) {
		t.Fatalf("posts tagged go: %v", posts)
	}
	if posts := must(db.TagPosts("rust")); len(posts) != 0 {
		t.Fatalf("posts tagged rust after unlink: %v", titles(posts))
	}
}
