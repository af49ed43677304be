// Alacritty's terminal model, drawing left out, fed a stream as its own event
// loop feeds it: one byte at a time through its processor, in reads of 64 KiB.
// Usage: alacritty-throughput FILE ROUNDS; prints the best round's seconds.
use std::time::Instant;

use alacritty_terminal::ansi::Processor;
use alacritty_terminal::config::Config;
use alacritty_terminal::event::VoidListener;
use alacritty_terminal::grid::Dimensions;
use alacritty_terminal::Term;

// The size the other emulators in the comparison get.
struct Size;

impl Dimensions for Size {
    fn total_lines(&self) -> usize {
        50
    }

    fn screen_lines(&self) -> usize {
        50
    }

    fn columns(&self) -> usize {
        200
    }
}

fn main() {
    let arguments: Vec<String> = std::env::args().collect();
    if arguments.len() != 3 {
        eprintln!("usage: alacritty-throughput FILE ROUNDS");
        std::process::exit(2);
    }
    let bytes = std::fs::read(&arguments[1]).unwrap_or_else(|error| {
        eprintln!("cannot read {}: {}", arguments[1], error);
        std::process::exit(1);
    });
    let rounds: usize = match arguments[2].parse() {
        Ok(rounds) if rounds > 0 => rounds,
        _ => {
            eprintln!("ROUNDS must be a whole number above 0, not {}", arguments[2]);
            std::process::exit(2);
        }
    };

    // The default configuration keeps 10,000 rows of history, as the others do.
    let config = Config::default();
    let mut term = Term::new(&config, &Size, VoidListener);
    let mut processor = Processor::new();
    let mut best = f64::MAX;
    for _ in 0..rounds {
        let start = Instant::now();
        for chunk in bytes.chunks(64 * 1024) {
            for &byte in chunk {
                processor.advance(&mut term, byte);
            }
        }
        best = best.min(start.elapsed().as_secs_f64());
    }
    println!("{:.9}", best);
}
