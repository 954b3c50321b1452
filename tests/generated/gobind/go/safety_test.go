package gobindtest

import (
	"errors"
	"fmt"
	"os"
	"strings"
	"sync"
	"syscall"
	"testing"

	"brintdb"
)

// Goroutines share one *DB with no lock of their own: sync and async writes,
// reads and snapshots at once.
func TestGoroutinesShareOneHandle(t *testing.T) {
	db := open(t)
	const writers, writes = 8, 20
	failures := make(chan error, writers*writes*2)
	var writing, reading sync.WaitGroup
	for w := 0; w < writers; w++ {
		writing.Add(1)
		go func(w int) {
			defer writing.Done()
			for i := 0; i < writes; i++ {
				name := fmt.Sprintf("g%d-%d", w, i)
				id, err := db.InsertUser(user(name, uint32(i)))
				if err != nil {
					failures <- err
					continue
				}
				if got, err := db.GetUser(id); err != nil || got == nil || got.Name != name {
					failures <- fmt.Errorf("get %s: %#v, %v", name, got, err)
				}
				if i%5 == 0 {
					if r := <-db.InsertUserAsync(user("a"+name, 1)); r.Err != nil {
						failures <- r.Err
					}
				}
			}
		}(w)
	}
	stop := make(chan struct{})
	for r := 0; r < 4; r++ {
		reading.Add(1)
		go func() {
			defer reading.Done()
			for {
				select {
				case <-stop:
					return
				default:
				}
				snap, err := db.Snapshot()
				if err != nil {
					failures <- err
					return
				}
				now, err := db.AllUser()
				then, errAt := db.AllUserAt(snap)
				snap.Free()
				if err != nil || errAt != nil || len(then) > len(now) {
					failures <- fmt.Errorf("reads: %d then, %d now, %v, %v", len(then), len(now), errAt, err)
				}
			}
		}()
	}
	writing.Wait()
	close(stop)
	reading.Wait()
	close(failures)
	for err := range failures {
		t.Error(err)
	}
	if n := len(must(db.AllUser())); n != writers*writes+writers*writes/5 {
		t.Fatalf("%d users", n)
	}
}

// Close while other goroutines call: each call either does its work or fails
// as closed, and the rows are exactly the acknowledged inserts.
func TestCloseWhileGoroutinesCall(t *testing.T) {
	dir := t.TempDir()
	db := must(brintdb.Open(dir))
	const callers, beforeClose = 4, 3
	acknowledged := make([]int, callers)
	failures := make(chan error, callers)
	var ready, done sync.WaitGroup
	ready.Add(callers)
	for c := 0; c < callers; c++ {
		done.Add(1)
		go func(c int) {
			defer done.Done()
			for i := 0; ; i++ {
				_, err := db.InsertUser(user(fmt.Sprintf("c%d-%d", c, i), 1))
				if err == nil {
					if acknowledged[c]++; acknowledged[c] == beforeClose {
						ready.Done()
					}
					_, err = db.CountUser()
				}
				if err != nil {
					var e *brintdb.Error
					if !errors.As(err, &e) || !errors.Is(err, brintdb.ErrInvalidArg) || e.Message != "db handle is closed" {
						failures <- err
					}
					if acknowledged[c] < beforeClose {
						ready.Done()
					}
					return
				}
			}
		}(c)
	}
	ready.Wait()
	db.Close()
	done.Wait()
	close(failures)
	for err := range failures {
		t.Error(err)
	}
	db.Close()
	total := 0
	for _, n := range acknowledged {
		total += n
	}
	again := must(brintdb.Open(dir))
	defer again.Close()
	if n := len(must(again.AllUser())); n != total {
		t.Fatalf("%d users for %d acknowledged inserts", n, total)
	}
}

// Every failure matches the one kind its code names, and no other.
func TestErrorKinds(t *testing.T) {
	dir := t.TempDir()
	db, err := brintdb.Open(dir)
	if err != nil {
		t.Fatal(err)
	}
	defer db.Close()
	must(db.InsertUser(user("kim", 3)))
	_, clash := db.InsertUser(user("kim", 4))
	_, held := brintdb.Open(dir)
	_, badID := db.GetUser("not a uuid")
	other := open(t)
	snap := must(other.Snapshot())
	defer snap.Free()
	_, foreign := db.AllUserAt(snap)
	kinds := []error{brintdb.ErrInvalidArg, brintdb.ErrIO, brintdb.ErrPanic, brintdb.ErrValidation, brintdb.ErrLocked}
	for _, c := range []struct {
		what string
		err  error
		kind error
	}{
		{"a unique clash", clash, brintdb.ErrValidation},
		{"a held directory", held, brintdb.ErrLocked},
		{"an id that is not a uuid", badID, brintdb.ErrInvalidArg},
		{"a snapshot of another handle", foreign, brintdb.ErrInvalidArg},
	} {
		for _, kind := range kinds {
			if errors.Is(c.err, kind) != (kind == c.kind) {
				t.Errorf("%s: errors.Is(%v, %v) = %v", c.what, c.err, kind, !(kind == c.kind))
			}
		}
	}
	var e *brintdb.Error
	if !errors.As(foreign, &e) || e.Message != "snapshot belongs to another database handle" {
		t.Fatalf("foreign snapshot: %v", foreign)
	}
}

// A directory another handle holds is refused with the lock's own text, and
// nothing reaches the program's stderr, not even with RUST_BACKTRACE set.
func TestRefusedOpenIsQuiet(t *testing.T) {
	dir := t.TempDir()
	db := must(brintdb.Open(dir))
	defer db.Close()
	t.Setenv("RUST_BACKTRACE", "1")
	var err error
	stderr := captureStderr(t, func() { _, err = brintdb.Open(dir) })
	if stderr != "" {
		t.Fatalf("the refused open wrote to stderr:\n%s", stderr)
	}
	var e *brintdb.Error
	if !errors.As(err, &e) || e.Code != 5 ||
		e.Message != "data directory is already locked: another writer or a commit coordinator holds "+dir+"/.brintdb.lock" {
		t.Fatalf("refusal: %#v", err)
	}
}

// captureStderr runs call with file descriptor 2 pointed at a file and
// returns what was written there.
func captureStderr(t *testing.T, call func()) string {
	t.Helper()
	sink, err := os.CreateTemp(t.TempDir(), "stderr")
	if err != nil {
		t.Fatal(err)
	}
	defer sink.Close()
	saved, err := syscall.Dup(2)
	if err != nil {
		t.Fatal(err)
	}
	if err := syscall.Dup3(int(sink.Fd()), 2, 0); err != nil {
		t.Fatal(err)
	}
	call()
	if err := syscall.Dup3(saved, 2, 0); err != nil {
		t.Fatal(err)
	}
	syscall.Close(saved)
	written, err := os.ReadFile(sink.Name())
	if err != nil {
		t.Fatal(err)
	}
	return strings.TrimSpace(string(written))
}
