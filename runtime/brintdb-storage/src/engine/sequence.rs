//! The counters of auto-increment fields.

use std::sync::atomic::{AtomicU64, Ordering};

/// Takes the value after the counter's and stores it, unless the counter has
/// reached `limit` (the field type's largest value): then `None`, and the
/// counter stays. Concurrent callers never get the same value.
pub fn next_value(counter: &AtomicU64, limit: u64) -> Option<u64> {
    let mut current = counter.load(Ordering::SeqCst);
    loop {
        if current >= limit {
            return None;
        }
        match counter.compare_exchange_weak(current, current + 1, Ordering::SeqCst, Ordering::SeqCst) {
            Ok(_) => return Some(current + 1),
            Err(actual) => current = actual,
        }
    }
}

/// Raises the counter to the largest of `values` where that is above it:
/// the counter of a store reopened over the values it handed out.
pub fn raise_to_max(counter: &AtomicU64, values: impl IntoIterator<Item = u64>) {
    counter.fetch_max(values.into_iter().max().unwrap_or(0), Ordering::SeqCst);
}

/// Whether a record came with its own sequence `value` (zero asks for the
/// next one); a given value raises the counter past it.
pub fn given(counter: &AtomicU64, value: u64) -> bool {
    if value == 0 {
        return false;
    }
    counter.fetch_max(value, Ordering::SeqCst);
    true
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_given_value_raises_the_counter_and_zero_asks_for_the_next() {
        let counter = AtomicU64::new(5);
        assert!(!given(&counter, 0));
        assert!(given(&counter, 3));
        assert_eq!(counter.load(Ordering::SeqCst), 5);
        assert!(given(&counter, 8));
        assert_eq!(next_value(&counter, u64::MAX), Some(9));
    }

    #[test]
    fn a_counter_rises_to_the_largest_value_and_never_falls() {
        let counter = AtomicU64::new(5);
        raise_to_max(&counter, [3, 9, 7]);
        assert_eq!(counter.load(Ordering::SeqCst), 9);
        raise_to_max(&counter, [4]);
        raise_to_max(&counter, []);
        assert_eq!(counter.load(Ordering::SeqCst), 9);
    }

    #[test]
    fn values_follow_the_counter_up_to_the_limit() {
        let counter = AtomicU64::new(0);
        assert_eq!(next_value(&counter, 2), Some(1));
        assert_eq!(next_value(&counter, 2), Some(2));
        assert_eq!(next_value(&counter, 2), None);
        assert_eq!(counter.load(Ordering::SeqCst), 2);
        let raised = AtomicU64::new(u64::from(u32::MAX) - 1);
        assert_eq!(next_value(&raised, u64::from(u32::MAX)), Some(u64::from(u32::MAX)));
        assert_eq!(next_value(&raised, u64::from(u32::MAX)), None);
    }

    #[test]
    fn concurrent_callers_get_distinct_values() {
        let counter = AtomicU64::new(0);
        let mut all: Vec<u64> = std::thread::scope(|s| {
            let handles: Vec<_> = (0..4)
                .map(|_| s.spawn(|| (0..500).filter_map(|_| next_value(&counter, u64::MAX)).collect::<Vec<_>>()))
                .collect();
            handles.into_iter().flat_map(|h| h.join().unwrap()).collect()
        });
        all.sort_unstable();
        assert_eq!(all, (1..=2000).collect::<Vec<_>>());
    }
}
