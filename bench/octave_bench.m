% octave_bench  The Octave package's cost beside the library call it wraps.
%
% nlayered.reflectance for the two-layer example at its 59 distances
% (examples/two-layer's grid, 1 to 30 mm by 0.5): the whole call from Octave
% (the wrapper in +nlayered, the gateway's checks and conversions, the result
% array), and the gateway called directly, beside ComputeReflectance timed
% inside nlayered_bench_mex for the same values, on one thread (the steadiest
% figure on a shared machine) and on all cores. Repetitions alternate with
% their reference, so that both meet the same noise; the figures are the
% medians and the minima (the fixed cost of a call shows best in the minima
% when other work shares the cores). The target: at most 5 % over the library
% call.
%
% Run after a build with the benchmarks:
%   octave --no-gui --eval "addpath(fullfile(pwd, 'build/matlab'), fullfile(pwd, 'build/bench/octave')); run('bench/octave_bench.m')"

function octave_bench ()
  layers = [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0];
  rho = nlayered.grid (30, 1, 0.5);
  rounds = 150;
  for threads = [1 0]
    % Warm: the pool's threads started, the files loaded.
    nlayered.reflectance (layers, rho);
    nlayered_bench_mex (layers, rho, 3, threads);
    options = {};
    if threads > 0
      options = {'threads', threads};
    end
    call = zeros (rounds, 1);
    gateway = zeros (rounds, 1);
    library = zeros (rounds, 1);
    for k = 1:rounds
      start = tic;
      R = nlayered.reflectance (layers, rho, options{:});
      call(k) = toc (start);
      library(k) = nlayered_bench_mex (layers, rho, 1, threads);
      start = tic;
      R = nlayered_mex ('reflectance', layers, rho, options{:});
      gateway(k) = toc (start);
    end
    if threads == 1
      fprintf ('one thread, %d distances:\n', numel (rho));
    else
      fprintf ('all cores (%d), %d distances:\n', nproc (), numel (rho));
    end
    report ('nlayered.reflectance', call, library);
    report ('nlayered_mex alone', gateway, library);
  end
end

function report (what, call, library)
  for figure = {'median', 'minimum'}
    if strcmp (figure{1}, 'median')
      c = median (call); l = median (library);
    else
      c = min (call); l = min (library);
    end
    fprintf ('  %-21s %-7s %7.3f ms, library %7.3f ms: overhead %6.1f us = %5.2f %% (target <= 5 %%)\n', ...
             what, figure{1}, 1e3 * c, 1e3 * l, 1e6 * (c - l), 100 * (c / l - 1));
  end
end
