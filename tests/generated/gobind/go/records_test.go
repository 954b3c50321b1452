package gobindtest

import (
	"os"
	"path/filepath"
	"testing"

	"brintdb"
)

func TestRecords(t *testing.T) {
	db := open(t)
	if brintdb.Version() == "" {
		t.Fatal("empty version")
	}
	ada := user("ada", 36)
	ada.Role = brintdb.RoleAdmin
	y := int32(-2)
	ada.Home = &brintdb.Point{X: 4, Y: &y}
	nick := "countess"
	ada.Nickname = &nick
	ada.Meta = []byte(`{"langs":["en","fr"]}`)
	adaID := must(db.InsertUser(ada))
	bobID := must(db.InsertUser(user("bob", 41)))
	if adaID == "" || adaID == bobID {
		t.Fatalf("ids %q and %q", adaID, bobID)
	}

	got := must(db.GetUser(adaID))
	if got == nil || got.Id != adaID || got.Name != "ada" || got.Role != brintdb.RoleAdmin ||
		got.Home == nil || got.Home.X != 4 || *got.Home.Y != -2 || *got.Nickname != "countess" {
		t.Fatalf("get: %#v", got)
	}
	if string(got.Meta) != `{"langs":["en","fr"]}` {
		t.Fatalf("meta: %s", got.Meta)
	}
	bob := must(db.GetUser(bobID))
	if bob.Home != nil || bob.Nickname != nil {
		t.Fatalf("absent optionals: %#v", bob)
	}
	if absent := must(db.GetUser("00000000-0000-4000-8000-000000000000")); absent != nil {
		t.Fatalf("absent id gave %#v", absent)
	}

	// The watermark counts row versions; with nothing replaced yet it equals the rows.
	if n := must(db.CountUser()); n != 2 {
		t.Fatalf("count %d", n)
	}
	if rows := must(db.AllUser()); len(rows) != 2 {
		t.Fatalf("all: %d rows", len(rows))
	}

	snap := must(db.Snapshot())
	got.Name = "ada lovelace"
	if !must(db.UpdateUser(adaID, *got)) {
		t.Fatal("update reported absent")
	}
	if !must(db.DeleteUser(bobID)) {
		t.Fatal("delete reported absent")
	}
	if must(db.DeleteUser(bobID)) || must(db.UpdateUser(bobID, user("x", 1))) {
		t.Fatal("a deleted row was found again")
	}
	if now := must(db.GetUser(adaID)); now.Name != "ada lovelace" {
		t.Fatalf("after update: %q", now.Name)
	}
	if rows := must(db.AllUser()); len(rows) != 1 {
		t.Fatalf("all after delete: %d rows", len(rows))
	}
	then := must(db.GetUserAt(snap, adaID))
	if then == nil || then.Name != "ada" {
		t.Fatalf("snapshot read: %#v", then)
	}
	if old := must(db.GetUserAt(snap, bobID)); old == nil || old.Name != "bob" {
		t.Fatalf("snapshot read of the deleted row: %#v", old)
	}
	if rows := must(db.AllUserAt(snap)); len(rows) != 2 {
		t.Fatalf("all at snapshot: %d rows", len(rows))
	}
	snap.Free()
	snap.Free()
	_, err := db.AllUserAt(snap)
	wantCode(t, "read through a freed snapshot", err, 1)
	if err := db.Commit(); err != nil {
		t.Fatal(err)
	}
	if err := db.Checkpoint(); err != nil {
		t.Fatal(err)
	}
	if err := db.Compact(); err != nil {
		t.Fatal(err)
	}
}

func TestErrors(t *testing.T) {
	dir := t.TempDir()
	db, err := brintdb.Open(dir)
	if err != nil {
		t.Fatal(err)
	}
	_, err = brintdb.Open(dir)
	wantCode(t, "second open of a held directory", err, 5)

	author := must(db.InsertUser(user("cy", 30)))
	if _, err := db.InsertPost(brintdb.Post{Title: "held", Author: author}); err != nil {
		t.Fatal(err)
	}
	_, err = db.DeleteUser(author)
	wantCode(t, "delete of a user a post restricts", err, 4)
	_, err = db.InsertUser(user("cy", 31))
	wantCode(t, "a unique name twice", err, 4)

	db.Close()
	db.Close()
	_, err = db.CountUser()
	wantCode(t, "count on a closed handle", err, 1)
	if e := err.(*brintdb.Error); e.Message != "db handle is closed" {
		t.Fatalf("count on a closed handle: %q", e.Message)
	}
	_, err = db.InsertUser(user("dee", 1))
	wantCode(t, "insert on a closed handle", err, 1)
	wantCode(t, "commit on a closed handle", db.Commit(), 1)

	// The directory is free again once closed.
	again, err := brintdb.Open(dir)
	if err != nil {
		t.Fatalf("reopen: %v", err)
	}
	if rows := must(again.AllUser()); len(rows) != 1 {
		t.Fatalf("after reopen: %d users", len(rows))
	}
	again.Close()
}

// Single writes stay in the log until a checkpoint: Close makes one, so the
// files hold them and the next Open replays nothing.
func TestCloseCheckpoints(t *testing.T) {
	dir := t.TempDir()
	db, err := brintdb.Open(dir)
	if err != nil {
		t.Fatal(err)
	}
	for _, name := range []string{"cy", "di", "ed"} {
		must(db.InsertUser(user(name, 30)))
	}
	size := func(file string) int64 {
		info, err := os.Stat(filepath.Join(dir, file))
		if err != nil {
			t.Fatal(err)
		}
		return info.Size()
	}
	if size("user/wal.log") == 0 || size("user/tombstones.bin") != 0 {
		t.Fatalf("before the close: a log of %d bytes, %d rows in the files", size("user/wal.log"), size("user/tombstones.bin"))
	}
	if err := db.Close(); err != nil {
		t.Fatalf("close: %v", err)
	}
	if size("user/wal.log") != 0 || size("user/tombstones.bin") != 3 {
		t.Fatalf("after the close: a log of %d bytes, %d rows in the files", size("user/wal.log"), size("user/tombstones.bin"))
	}
	if err := db.Close(); err != nil {
		t.Fatalf("a second close: %v", err)
	}
}

func TestOpenRefusesNulByte(t *testing.T) {
	t.Chdir(t.TempDir())
	_, err := brintdb.Open("a\x00b")
	wantCode(t, "a root with a NUL byte", err, 1)
	if err.Error() != "brintdb error 1: root path contains a NUL byte" {
		t.Fatalf("message: %q", err.Error())
	}
	if _, statErr := os.Stat("a"); !os.IsNotExist(statErr) {
		t.Fatalf("something was created at a: %v", statErr)
	}
}

// Compaction waits while a snapshot lives and reclaims once it is freed.
func TestSnapshotPinsCompaction(t *testing.T) {
	db := open(t)
	id := must(db.InsertUser(user("eve", 30)))
	snap := must(db.Snapshot())
	for i := uint32(0); i < 40; i++ {
		if !must(db.UpdateUser(id, user("eve", i))) {
			t.Fatal("update reported absent")
		}
	}
	if err := db.Compact(); err != nil {
		t.Fatal(err)
	}
	before := must(db.CountUser())
	if then := must(db.GetUserAt(snap, id)); then == nil || then.Age != 30 {
		t.Fatalf("snapshot read after compaction: %#v", then)
	}
	snap.Free()
	if err := db.Compact(); err != nil {
		t.Fatal(err)
	}
	if after := must(db.CountUser()); after >= before {
		t.Fatalf("compaction after Free kept %d row versions (had %d)", after, before)
	}
}

// An update whose record leaves the automatic fields at their Go zero values
// keeps the stored ones, sync and async; one that gives them stores them.
func TestAnUpdateKeepsTheAutomaticValuesItLeavesZero(t *testing.T) {
	db := open(t)
	id := must(db.InsertMemo(brintdb.Memo{Text: "a"}))
	created := must(db.GetMemo(id))
	if created.Number != 1 || created.Written == "" || created.Written == "1970-01-01T00:00:00Z" {
		t.Fatalf("filled on insert: %#v", created)
	}
	updates := []func() (bool, error){
		func() (bool, error) { return db.UpdateMemo(id, brintdb.Memo{Text: "b", Pinned: true}) },
		func() (bool, error) {
			r := receiveOne(t, db.UpdateMemoAsync(id, brintdb.Memo{Text: "c", Written: "1970-01-01T00:00:00Z"}))
			return r.Value, r.Err
		},
	}
	for n, update := range updates {
		if !must(update()) {
			t.Fatalf("update %d reported absent", n)
		}
		got := must(db.GetMemo(id))
		if got.Number != created.Number || got.Written != created.Written {
			t.Fatalf("update %d: %#v, created %#v", n, got, created)
		}
	}
	must(db.UpdateMemo(id, brintdb.Memo{Text: "d", Number: 7, Written: "2001-02-03T04:05:06Z"}))
	if got := must(db.GetMemo(id)); got.Number != 7 || got.Written != "2001-02-03T04:05:06Z" {
		t.Fatalf("given values: %#v", got)
	}
}
