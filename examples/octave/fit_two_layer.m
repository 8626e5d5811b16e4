% fit_two_layer  Recovers mua1, mua2 and musp2 of a two-layer stack from noisy
% steady-state and time-domain data with lsqnonlin and the exact Jacobian.
%
% The stack is the two-layer example, [musp mua n thickness] per layer:
% [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0]. The data: R(rho) at 12 distances
% from 2 to 24 mm with 1 % noise, and R(rho, t) at 10 and 20 mm in 20 time
% bins from 0.2 to 2 ns with 2 % noise (fixed seed). The fit starts 30 % off;
% the standard errors come from the weighted Jacobian at the solution, and
% each recovered value must lie within 3 of them of the truth.
%
% Octave: pkg load optim is done here; run from anywhere with the build's
% folder on the path:
%   octave --eval "addpath(fullfile(pwd, 'build/matlab')); run('examples/octave/fit_two_layer.m')"
% MATLAB (Optimization Toolbox): addpath the folder holding nlayered_mex and
% +nlayered, then run this file.

function fit_two_layer ()
  in_octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  if in_octave
    % Debian's optim loads statistics, whose PKG_ADD warns of its own
    % versions of mean, std and the like.
    warning ('off', 'Octave:shadowed-function');
    pkg load optim
    randn ('state', 42);
  else
    rng (42);
  end

  truth = [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0];
  names = {'mua1', 'mua2', 'musp2'};
  % The free parameters' places in the stack and in the Jacobian's 4N
  % columns (musp, mua, n, thickness per layer).
  cells = [1 2; 2 2; 2 1];
  columns = 4 * (cells(:, 1) - 1) + cells(:, 2);

  rho = (2:2:24)';
  rho_td = [10; 20];
  t = linspace (0.2, 2.0, 20);
  R_ss = nlayered.reflectance (truth, rho);
  R_td = nlayered.reflectance_td (truth, rho_td, t);
  sigma = [0.01 * R_ss; 0.02 * R_td(:)];
  data = [R_ss; R_td(:)] + sigma .* randn (size (sigma));

  x_true = truth(sub2ind (size (truth), cells(:, 1), cells(:, 2)));
  x0 = x_true .* [1.3; 0.7; 0.7];

  % Residuals weighted by their noise, and their exact Jacobian.
  function [r, J] = residuals (x)
    layers = truth;
    layers(sub2ind (size (truth), cells(:, 1), cells(:, 2))) = x;
    if nargout > 1
      [J_ss, R1] = nlayered.jacobian (layers, rho);
      [J_td, R2] = nlayered.jacobian_td (layers, rho_td, t);
      J_td = reshape (J_td, numel (R2), []);
      J = [J_ss(:, columns); J_td(:, columns)] ./ sigma;
    else
      R1 = nlayered.reflectance (layers, rho);
      R2 = nlayered.reflectance_td (layers, rho_td, t);
    end
    r = ([R1; R2(:)] - data) ./ sigma;
  end

  if in_octave
    options = optimset ('Jacobian', 'on', 'TolFun', 1e-10, 'TolX', 1e-8);
  else
    options = optimoptions ('lsqnonlin', 'SpecifyObjectiveGradient', true, ...
                            'FunctionTolerance', 1e-10, 'StepTolerance', 1e-8, 'Display', 'off');
  end
  tic;
  [x, resnorm, ~, exitflag] = lsqnonlin (@residuals, x0, zeros (3, 1), [], options);
  seconds = toc;

  [~, J] = residuals (x);
  errors = sqrt (diag (inv (J' * J)));
  fprintf ('%-6s %9s %9s %10s %9s %9s\n', '', 'true', 'start', 'fitted', '± error', 'off/error');
  for k = 1:3
    fprintf ('%-6s %9.5f %9.5f %10.6f %9.6f %+9.2f\n', names{k}, x_true(k), x0(k), x(k), errors(k), ...
             (x(k) - x_true(k)) / errors(k));
  end
  fprintf ('exit flag %d; chi^2 = %.1f for %d degrees of freedom; %.1f s\n', exitflag, resnorm, ...
           numel (data) - 3, seconds);
  if any (abs (x - x_true) > 3 * errors) || exitflag <= 0
    error ('fit_two_layer:missed', 'the fit missed the true values by more than 3 standard errors');
  end
end
