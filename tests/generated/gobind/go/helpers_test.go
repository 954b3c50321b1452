package gobindtest

import (
	"errors"
	"fmt"
	"runtime"
	"testing"
	"time"

	"brintdb"
)

func open(t *testing.T) *brintdb.DB {
	t.Helper()
	db, err := brintdb.Open(t.TempDir())
	if err != nil {
		t.Fatalf("open: %v", err)
	}
	t.Cleanup(func() {
		if err := db.Close(); err != nil {
			t.Errorf("close: %v", err)
		}
	})
	return db
}

// must unwraps a call's result; an error fails the test run with its stack.
func must[T any](value T, err error) T {
	if err != nil {
		panic(fmt.Sprintf("unexpected error: %v", err))
	}
	return value
}

// wantCode fails unless err is an *Error with the given code.
func wantCode(t *testing.T, what string, err error, code int) {
	t.Helper()
	var e *brintdb.Error
	if !errors.As(err, &e) || e.Code != code {
		t.Fatalf("%s: want *brintdb.Error with code %d, got %#v", what, code, err)
	}
}

// receiveOne takes the channel's result and checks that no second one follows.
func receiveOne[T any](t *testing.T, ch <-chan brintdb.Result[T]) brintdb.Result[T] {
	t.Helper()
	var r brintdb.Result[T]
	select {
	case r = <-ch:
	case <-time.After(30 * time.Second):
		t.Fatal("no result within 30s")
	}
	select {
	case extra := <-ch:
		t.Fatalf("a second result arrived: %#v", extra)
	case <-time.After(time.Millisecond):
	}
	return r
}

// settleGoroutines waits until no more than `baseline` goroutines run.
func settleGoroutines(t *testing.T, baseline int) {
	t.Helper()
	deadline := time.Now().Add(10 * time.Second)
	for runtime.NumGoroutine() > baseline {
		if time.Now().After(deadline) {
			t.Fatalf("%d goroutines still running, %d at the start", runtime.NumGoroutine(), baseline)
		}
		time.Sleep(10 * time.Millisecond)
	}
}

func user(name string, age uint32) brintdb.User {
	return brintdb.User{Name: name, Age: age, Score: 1.5, Role: brintdb.RoleMember, Joined: "2024-01-02T03:04:05Z"}
}
